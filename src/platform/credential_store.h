// The user's store of secrets: named generic credentials of the current user.
// The Linux backend is the Secret Service; tests use the in-memory fake.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orlavine::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Stores `secret` under `name`, replacing a secret stored there before.
  virtual Status write(std::string_view name, std::string_view secret) = 0;
  // The secret stored under `name`, or nullopt when there is none. Callers treat
  // an error like a missing credential.
  virtual Result<std::optional<std::string>> read(std::string_view name) = 0;
  // Removes the credential; one that does not exist is no error.
  virtual Status remove(std::string_view name) = 0;
};

}  // namespace orlavine::platform
