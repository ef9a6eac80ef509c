// The account: the browser sign-in with PKCE and its completion from the deep
// link, the signed-in e-mail, account details from the service and sign-out.
//
// The signed-in state is the presence of an account token (the credential
// "orlavine/account", or a token an earlier version left in the overlay) and
// the e-mail in the overlay's `account.email`.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/poisonable_mutex.h"
#include "platform/credential_store.h"
#include "platform/event_sink.h"
#include "platform/shell.h"

namespace orlavine::account {

// The browser sign-in in progress. Lives in memory only.
struct PendingSignIn {
  std::string code_verifier;  // 32 random bytes, base64url: 43 characters
  std::string state;          // 16 random bytes, base64url: 22 characters

  // A fresh verifier and state from the system's cryptographic random source.
  static Result<PendingSignIn> generate();
  // The S256 challenge of the verifier (43 characters); never stored.
  std::string challenge() const;
};

// At most one pending sign-in; a new one replaces the old. The lock is held
// only to check, replace or take, never across the browser or the network.
struct SignInState {
  PoisonableMutex<std::optional<PendingSignIn>> pending;
};

// {"email": text or null}: null when no account token can be read.
struct AccountSummary {
  std::optional<std::string> email;
  Json to_json() const;
};

// Opens a URL with the system's default handler (the browser).
using Opener = std::function<Status(const std::string& url)>;

// What the account operations reach of the running application.
struct AccountEnv {
  config::Config& config;
  platform::CredentialStore& credentials;
  platform::EventSink& events;
  SignInState& sign_in;
  Clock& clock;
  // Brings the main window forward (leave minimised, show, focus); may be empty.
  std::function<void()> focus_main_window;
};

// "{api_base}/app-login?challenge={}&state={}&scheme=orlavine"
std::string sign_in_url(std::string_view api_base, std::string_view challenge, std::string_view state);

// Starts a browser sign-in: a new pending sign-in replaces any earlier one, then
// the sign-in page on API_BASE is opened. A failure to open is "abrir o navegador" /
// "open the browser" around the opener's error; the new pending sign-in stays.
// A broken SignInState lock fails with the poisoned-lock text and opens nothing.
Status start_sign_in(SignInState& state, const Opener& open);

// Completes a sign-in from one deep-link URL (one task per URL). Links that
// are not "orlavine://auth..." are ignored. Otherwise it ends with exactly one
// of "account:changed" (signed in) or "account:error" (with the error text,
// after the diagnostic "[account] login falhou: ...").
void complete_sign_in(const AccountEnv& env, std::string_view url, std::stop_token stop = {});

// Asks the shell to bring the window "main" forward: leave the minimised state,
// show, take the focus, in that order, each failure ignored. Any thread: the
// requests run on the window thread.
void focus_main_window(platform::Shell& shell);

// The name this device gives itself at sign-in: COMPUTERNAME, else HOSTNAME
// (each when set and valid UTF-8, even empty), else "orlavine desktop".
std::string device_name();

// None when no account token can be read; else `account.email` when it is a
// text, else the empty text.
std::optional<std::string> current_account_email(const config::Config& config, platform::CredentialStore& credentials);

// "account:changed" with {"email": email or null}.
void emit_account_changed(platform::EventSink& events, const std::optional<std::string>& email);
// The event with `text` as one JSON string.
void emit_string_event(platform::EventSink& events, std::string_view event, std::string_view text);

// The account token in the credential "orlavine/account".
Status write_account_credential(platform::CredentialStore& credentials, std::string_view token);
// Removes it; a missing credential is no error.
Status delete_account_credential(platform::CredentialStore& credentials);

// The account's details from the service: {"email": text}, or null when not
// signed in or when the service no longer accepts the token (the account is
// then cleared). Sent once, no retries.
Result<Json> account_details(const AccountEnv& env, std::stop_token stop = {});

// Asks the service to revoke the token (a failure is only logged), then clears
// the account in any case; replies the AccountSummary afterwards.
Result<Json> sign_out(const AccountEnv& env, std::stop_token stop = {});

// Forgets the account locally: the credential, then the overlay's `account`
// section, then "account:changed". Returns the e-mail left (normally none).
Result<std::optional<std::string>> clear_account(const AccountEnv& env);

}  // namespace orlavine::account
