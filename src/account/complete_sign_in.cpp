#include "account/account.h"

#include <fmt/core.h>

#include "account/deep_link.h"
#include "account/service.h"
#include "account/texts.h"
#include "core/i18n.h"
#include "core/log.h"

namespace orlavine::account {

namespace {

// Takes the pending sign-in when the link carries its state. The lock is held
// for the check and the take only, never across the exchange that follows.
Result<PendingSignIn> take_matching_sign_in(SignInState& state, std::string_view url) {
  auto guard = TRY(state.pending.lock());
  if (!guard->has_value()) return Err(tr(NO_SIGN_IN_PENDING));
  // A link with another state may be stale or forged; the right one can still come.
  if (query_param(url, "state") != (*guard)->state) return Err(tr(SIGN_IN_STATE_MISMATCH));
  PendingSignIn taken = std::move(**guard);
  guard->reset();
  return taken;
}

// The token, or "server did not return a token" when the reply has no
// non-empty text "token"; the e-mail is the empty text unless "email" is text.
Result<std::pair<std::string, std::string>> read_token_reply(const Json& reply) {
  if (!reply.is_object()) return Err(tr(NO_TOKEN_RETURNED));
  const auto token = reply.find("token");
  if (token == reply.end() || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    return Err(tr(NO_TOKEN_RETURNED));
  }
  const auto email = reply.find("email");
  return std::pair{token->get<std::string>(),
                   email != reply.end() && email->is_string() ? email->get<std::string>() : std::string()};
}

Status run_sign_in(const AccountEnv& env, std::string_view url, std::stop_token stop) {
  const PendingSignIn pending = TRY(take_matching_sign_in(env.sign_in, url));
  // From here on the pending sign-in is spent: any failure means starting over.
  const Json request = {
      {"code", query_param(url, "code")},
      {"code_verifier", pending.code_verifier},
      {"device_name", device_name()},
  };
  const Json reply = TRY_CTX(exchange_sign_in_code(request, env.clock, stop), tr(EXCHANGE_SIGN_IN_CODE));
  const auto [token, email] = TRY(read_token_reply(reply));
  TRY(write_account_credential(env.credentials, token));
  // The null drops a token that an earlier version kept in the overlay.
  TRY(config::save_overlay(env.config, Json{{"account", Json{{"email", email}, {"token", nullptr}}}}));
  emit_account_changed(env.events, current_account_email(env.config, env.credentials));
  return Ok();
}

}  // namespace

void complete_sign_in(const AccountEnv& env, std::string_view url, std::stop_token stop) {
  if (!is_sign_in_link(url)) return;
  if (env.focus_main_window) env.focus_main_window();
  if (auto done = run_sign_in(env, url, stop); !done) {
    const std::string text = done.error().full_text();
    logf(LOG_AREA, SIGN_IN_FAILED_LOG, text);
    // The keyring's own words (a D-Bus error name) stay in the log; the window says what to do. A
    // stopped exchange is the program going, not the keyring.
    const bool declined = done.error().has(ErrorKind::Cancelled) && !stop.stop_requested();
    emit_string_event(env.events, ACCOUNT_ERROR_EVENT, declined ? tr(KEYRING_DECLINED) : text);
  }
}

}  // namespace orlavine::account
