// The credential store on the Secret Service (GNOME Keyring, KWallet and the
// like, through libsecret). Secrets go to the default collection and nowhere
// else: when no Secret Service answers, writing fails and nothing is kept.
#pragma once

#include "platform/credential_store.h"

namespace orlavine::platform {

class SecretCredentialStore final : public CredentialStore {
 public:
  Status write(std::string_view name, std::string_view secret) override;
  Result<std::optional<std::string>> read(std::string_view name) override;
  Status remove(std::string_view name) override;
};

}  // namespace orlavine::platform
