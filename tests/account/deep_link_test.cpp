/*
 * Tables of links that pin the two helpers behind sign-in links: is_sign_in_link decides whether a
 * link belongs to the flow, and query_param reads a value such as code or state from it. Neither
 * reports malformed input as an error; the answer is false, empty text or the text as it stood.
 */
#include <gtest/gtest.h>

#include "account/deep_link.h"

namespace orlavine::account {
namespace {

TEST(DeepLink, OnlyOrlavineLinksToTheAuthHostAreSignInLinks) {
  // User and port are set aside before the host is compared, so "user@auth" and "auth:8080" both
  // count as "auth". The whole host must match, which rules out "authx".
  const std::pair<const char*, bool> cases[] = {
      {"orlavine://auth?code=c&state=s", true},
      {"orlavine://auth/?code=c&state=s", true},
      {"ORLAVINE://auth?state=s", true},  // the scheme is compared lower-cased
      {"orlavine://auth", true},
      {"orlavine://auth:8080/x", true},
      {"orlavine://user@auth?x", true},
      {"orlavine://auth#frag", true},
      {"orlavine://AUTH?state=s", false},  // the host as written
      {"orlavine://other?state=s", false},
      {"orlavine://authx", false},
      {"orlavine:auth?state=s", false},  // no "//": no host at all
      {"orlavine:///auth", false},
      {"https://auth/?state=s", false},
      {"orlavine2://auth", false},
      {"auth", false},
      {"", false},
      {"://auth", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_sign_in_link(url), expected) << url;
}

TEST(DeepLink, QueryParamDecodesAndTakesTheFirstMatch) {
  struct Case {
    const char* url;
    const char* key;
    const char* expected;
  };
  // The fragment is cut off first, and a pair splits at its first "=", so "state=a=b" gives "a=b".
  // Broken escapes stay as written, while a decoded byte that is not UTF-8 becomes U+FFFD. A
  // missing key and an empty value both give "".
  const Case cases[] = {
      {"orlavine://auth?code=abc&state=xyz", "state", "xyz"},
      {"orlavine://auth?code=abc&state=xyz", "code", "abc"},
      {"orlavine://auth?state=a+b%2Fc", "state", "a b/c"},
      {"orlavine://auth?st%61te=v", "state", "v"},  // keys are decoded too
      {"orlavine://auth?state=1&state=2", "state", "1"},
      {"orlavine://auth?&&state=x&", "state", "x"},
      {"orlavine://auth?state", "state", ""},
      {"orlavine://auth?state=a=b", "state", "a=b"},
      {"orlavine://auth?code=abc", "state", ""},
      {"orlavine://auth", "state", ""},
      {"orlavine://auth?state=x#state=y", "state", "x"},
      {"orlavine://auth#?state=y", "state", ""},  // after "#" is the fragment
      {"orlavine://auth?state=%zz%4", "state", "%zz%4"},
      {"orlavine://auth?state=%C3%A9", "state", "é"},
      {"orlavine://auth?state=%FF", "state", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.url, c.key), c.expected) << c.url << " " << c.key;
}

}  // namespace
}  // namespace orlavine::account
