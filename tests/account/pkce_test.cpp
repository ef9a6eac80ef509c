/*
 * Checks the values behind a sign-in. Fixed inputs pin the exact output of s256_challenge and
 * base64url, while generated pending sign-ins differ on each run, so only their lengths, alphabet
 * and freshness are tested, with is_base64url as the shared alphabet check.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "account/account.h"
#include "account/pkce.h"

namespace orlavine::account {
namespace {

bool is_base64url(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(Pkce, ChallengeMatchesTheRfc7636Example) {
  // RFC 7636, appendix B.
  EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64UrlUsesTheUrlAlphabetWithoutFill) {
  // These 24 bits split into the sextets 62, 63, 62, 63, so both characters that differ from plain
  // Base64 appear.
  const std::vector<unsigned char> all_ones = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url(all_ones), "-_-_");
  // RFC 4648 section 10 vectors, fill left out.
  const std::string foobar = "foobar";
  const std::pair<std::size_t, const char*> cases[] = {{0, ""},     {1, "Zg"},     {2, "Zm8"},     {3, "Zm9v"},
                                                       {4, "Zm9vYg"}, {5, "Zm9vYmE"}, {6, "Zm9vYmFy"}};
  for (const auto& [n, expected] : cases) {
    const std::vector<unsigned char> bytes(foobar.begin(), foobar.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(base64url(bytes), expected) << n;
  }
}

TEST(Pkce, PendingSignInsAreFreshAndOfTheRightLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto pending = PendingSignIn::generate();
    ASSERT_TRUE(pending.ok());
    // Without fill, n bytes take 4n/3 characters rounded up: 32 bytes give 43 and 16 bytes give
    // 22.
    EXPECT_EQ(pending->code_verifier.size(), 43u);
    EXPECT_EQ(pending->state.size(), 22u);
    EXPECT_EQ(pending->challenge().size(), 43u);
    EXPECT_TRUE(is_base64url(pending->code_verifier)) << pending->code_verifier;
    EXPECT_TRUE(is_base64url(pending->state)) << pending->state;
    EXPECT_TRUE(is_base64url(pending->challenge()));
    // The set outlives the loop, so a value repeated from an earlier round fails here.
    EXPECT_TRUE(seen.insert(pending->code_verifier).second);
    EXPECT_TRUE(seen.insert(pending->state).second);
  }
}

}  // namespace
}  // namespace orlavine::account
