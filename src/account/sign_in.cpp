/*
 * Starts a browser sign-in from freshly generated values, which stay in the shared state until the
 * browser's link comes back.
 */
#include <fmt/core.h>

#include "account/account.h"
#include "account/deep_link.h"
#include "account/service.h"
#include "account/texts.h"
#include "core/i18n.h"

namespace orlavine::account {

std::string sign_in_url(std::string_view api_base, std::string_view challenge, std::string_view state) {
  // base64url needs no escaping in a query.
  return fmt::format("{}/app-login?challenge={}&state={}&scheme={}", api_base, challenge, state, DEEP_LINK_SCHEME);
}

Status start_sign_in(SignInState& state, const Opener& open) {
  PendingSignIn pending = TRY(PendingSignIn::generate());
  // Built before pending is moved into the slot, as it reads from it.
  const std::string url = sign_in_url(service_origin(), pending.challenge(), pending.state);
  {
    // Stored before the browser opens, so a quick answer finds its request.
    auto guard = TRY(state.pending.lock());
    *guard = std::move(pending);
  }
  if (auto opened = open(url); !opened) return Err(std::move(opened).error().context(tr(OPEN_BROWSER)));
  return Ok();
}

}  // namespace orlavine::account
