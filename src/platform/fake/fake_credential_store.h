// An in-memory credential store for tests, whose operations can be made to fail.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace orlavine::platform {

class FakeCredentialStore final : public CredentialStore {
 public:
  Status write(std::string_view name, std::string_view secret) override;
  Result<std::optional<std::string>> read(std::string_view name) override;
  Status remove(std::string_view name) override;

  // While set, every call of that operation fails with the error and changes nothing.
  void fail_writes(std::optional<Error> error);
  void fail_reads(std::optional<Error> error);
  void fail_removes(std::optional<Error> error);

  // What is stored now, whatever failures are scripted.
  std::map<std::string, std::string, std::less<>> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<Error> write_error_;
  std::optional<Error> read_error_;
  std::optional<Error> remove_error_;
};

}  // namespace orlavine::platform
