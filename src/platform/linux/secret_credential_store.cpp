#include "platform/linux/secret_credential_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/i18n.h"

namespace orlavine::platform {

namespace {

// Our entries are told apart from other programs' by the schema name and
// found by one attribute, the credential's name.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "org.orlavine.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The keyring stayed locked: its prompt to unlock it was dismissed (libsecret
// then reports no error at all, or the service's own "locked" refusal), or
// the call was cancelled. The user can answer the prompt next time.
bool declined_by_user(const GError* error) {
  if (error == nullptr) return true;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return true;
  }
  gchar* remote = g_dbus_error_get_remote_error(error);
  const bool locked = remote != nullptr && std::string_view(remote) == "org.freedesktop.Secret.Error.IsLocked";
  g_free(remote);
  return locked;
}

Error keyring_error(const GError* error, std::string context) {
  Error cause(error != nullptr && error->message != nullptr ? error->message : "Secret Service",
              declined_by_user(error) ? ErrorKind::Cancelled : ErrorKind::Plain);
  return std::move(cause).context(std::move(context));
}

}  // namespace

Status SecretCredentialStore::write(std::string_view name, std::string_view secret) {
  const std::string key(name);
  const std::string value(secret);
  // libsecret takes the secret as a C string; a cut secret would be a wrong one.
  if (value.find('\0') != std::string::npos) {
    return Err(trf("a credencial {} contém um byte nulo", "the credential {} holds a null byte", key));
  }
  GError* raw = nullptr;
  const gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, key.c_str(),
                                                     value.c_str(), nullptr, &raw, "name", key.c_str(), nullptr);
  ErrorPtr error(raw);
  if (!stored || error) {
    return Err(keyring_error(error.get(), trf("não foi possível guardar a credencial {} no chaveiro do sistema",
                                              "could not store the credential {} in the system keyring", key)));
  }
  return Ok();
}

Result<std::optional<std::string>> SecretCredentialStore::read(std::string_view name) {
  const std::string key(name);
  GError* raw = nullptr;
  gchar* found = secret_password_lookup_sync(credential_schema(), nullptr, &raw, "name", key.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) {
    if (found != nullptr) secret_password_free(found);
    return Err(keyring_error(error.get(), trf("não foi possível ler a credencial {} do chaveiro do sistema",
                                              "could not read the credential {} from the system keyring", key)));
  }
  if (found == nullptr) return std::optional<std::string>();
  std::string value(found);
  // The secret's memory is wiped as it is given back.
  secret_password_free(found);
  return std::optional<std::string>(std::move(value));
}

Status SecretCredentialStore::remove(std::string_view name) {
  const std::string key(name);
  GError* raw = nullptr;
  // False without an error means there was nothing to remove.
  secret_password_clear_sync(credential_schema(), nullptr, &raw, "name", key.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) {
    return Err(keyring_error(error.get(), trf("não foi possível apagar a credencial {} do chaveiro do sistema",
                                              "could not delete the credential {} from the system keyring", key)));
  }
  return Ok();
}

}  // namespace orlavine::platform
