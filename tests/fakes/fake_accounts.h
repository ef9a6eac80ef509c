// The account side of the fake Orlavine service: a sign-in page that hands out
// codes for a PKCE challenge, the token exchange (single-use codes, verifier
// checked against the challenge), account details and sign-out (revoked tokens
// are refused with 401). Installed on a FakeService, whose scripted replies
// still come first for any route.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "fakes/fake_service.h"

namespace orlavine::testing {

class FakeAccounts {
 public:
  // Answers /v1/auth/token, /v1/account and /v1/auth/logout on `service`,
  // which must outlive this object's use.
  explicit FakeAccounts(FakeService& service);

  // What the browser does with the sign-in page URL
  // ("{origin}/app-login?challenge=..&state=..&scheme=orlavine"): the user signs
  // in as `email`, a code is issued for the challenge, and the browser is sent
  // to the deep link "{scheme}://auth?code=..&state=..".
  std::string sign_in_in_browser(std::string_view sign_in_url, const std::string& email);

  // A code for `challenge` that the token exchange turns into a token for `email`.
  std::string issue_code(const std::string& challenge, const std::string& email);
  // A valid token for `email`, as if signed in earlier.
  std::string issue_token(const std::string& email);

  bool token_valid(const std::string& token) const;
  void revoke(const std::string& token);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orlavine::testing
