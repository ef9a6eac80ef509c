/*
 * Supplies the account steps that the sign-in, details and sign-out flows share: creating the PKCE
 * values, naming the device, reading the account state and announcing it. A readable token decides
 * whether an account is signed in, while the e-mail in the configuration only describes it.
 * Storage is therefore changed first, and the event then carries a value read back from it.
 */
#include "account/account.h"

#include <algorithm>
#include <cstdlib>

#include "account/pkce.h"
#include "account/texts.h"
#include "core/utf8.h"

namespace orlavine::account {

namespace {

constexpr std::size_t kVerifierBytes = 32;
constexpr std::size_t kStateBytes = 16;

}  // namespace

Result<PendingSignIn> PendingSignIn::generate() {
  PendingSignIn pending;
  pending.code_verifier = TRY(random_base64url(kVerifierBytes));
  pending.state = TRY(random_base64url(kStateBytes));
  return pending;
}

std::string PendingSignIn::challenge() const { return s256_challenge(code_verifier); }

Json AccountSummary::to_json() const {
  Json out = Json::object();
  out["email"] = email ? Json(*email) : Json(nullptr);
  return out;
}

void focus_main_window(platform::Shell& shell) {
  // The task may run after this function has returned and holds only a reference, so the shell
  // must outlive it. Looking for the label inside the task checks the windows that exist at that
  // moment.
  shell.post([&shell] {
    const auto labels = shell.window_labels();
    if (std::find(labels.begin(), labels.end(), "main") == labels.end()) return;
    // Each step is a request the window may refuse; the sign-in goes on regardless.
    (void)shell.unminimize("main");
    (void)shell.show("main");
    (void)shell.set_focus("main");
  });
}

std::string device_name() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    if (const char* value = std::getenv(name); value != nullptr && is_valid_utf8(value)) return value;
  }
  return std::string(DEFAULT_DEVICE_NAME);
}

std::optional<std::string> current_account_email(const config::Config& config, platform::CredentialStore& credentials) {
  if (!config::account_token(config, credentials)) return std::nullopt;
  // A token without a configured e-mail still counts as signed in, so this gives the empty text
  // and not nullopt.
  return config::configured_account_email(config).value_or("");
}

void emit_account_changed(platform::EventSink& events, const std::optional<std::string>& email) {
  events.emit(std::string(ACCOUNT_CHANGED_EVENT), AccountSummary{email}.to_json());
}

void emit_string_event(platform::EventSink& events, std::string_view event, std::string_view text) {
  events.emit(std::string(event), Json(std::string(text)));
}

Status write_account_credential(platform::CredentialStore& credentials, std::string_view token) {
  return credentials.write(config::ACCOUNT_CREDENTIAL, token);
}

Status delete_account_credential(platform::CredentialStore& credentials) {
  return credentials.remove(config::ACCOUNT_CREDENTIAL);
}

Result<std::optional<std::string>> clear_account(const AccountEnv& env) {
  // A failure here returns early, leaving the overlay as it was and sending no event.
  TRY(delete_account_credential(env.credentials));
  // A null section drops the e-mail and any token an earlier version kept there.
  TRY(config::save_overlay(env.config, Json{{"account", nullptr}}));
  // Read again and not assumed absent: if a token can still be read, the event and the result
  // report it.
  std::optional<std::string> email = current_account_email(env.config, env.credentials);
  emit_account_changed(env.events, email);
  return email;
}

}  // namespace orlavine::account
