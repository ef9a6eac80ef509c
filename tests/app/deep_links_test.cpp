/*
 * Pins down which texts count as deep links. One test reads the scheme of absolute URLs, one picks
 * the link out of a launch's arguments, and one feeds JSON payloads to the handler and collects
 * the URLs it passes to its callback. The functions are called directly, with no state shared
 * between tests.
 */
#include "app/deep_links.h"

#include <gtest/gtest.h>

namespace orlavine::app {
namespace {

TEST(DeepLinks, AbsoluteUrls) {
  struct Case {
    const char* text;
    std::optional<std::string> scheme;
  };
  const Case cases[] = {
      {"orlavine://auth?code=1&state=2", "orlavine"},
      {"ORLAVINE://auth", "orlavine"},
      {"  orlavine://auth\n", "orlavine"},
      {"https://example.com/x", "https"},
      {"mailto:someone@example.com", "mailto"},
      {"a+b-c.d:x", "a+b-c.d"},
      {"https://", std::nullopt},
      {"http://user@/x", std::nullopt},
      {"not a url", std::nullopt},
      {"1http://x", std::nullopt},
      {"/home/u/m.orla", std::nullopt},
      {"m.orla", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(absolute_url_scheme(c.text), c.scheme) << c.text;
}

TEST(DeepLinks, OnlyALaunchWithExactlyOneUrlOfTheSchemeIsADeepLink) {
  EXPECT_EQ(deep_link_of_launch({"orlavine", "orlavine://auth?code=c&state=s"}, "orlavine"),
            "orlavine://auth?code=c&state=s");
  EXPECT_EQ(deep_link_of_launch({"orlavine", "orlavine://auth", "m.orla"}, "orlavine"), std::nullopt);
  EXPECT_EQ(deep_link_of_launch({"orlavine", "https://example.com"}, "orlavine"), std::nullopt);
  EXPECT_EQ(deep_link_of_launch({"orlavine"}, "orlavine"), std::nullopt);
  EXPECT_EQ(deep_link_of_launch({"orlavine", "m.orla"}, "orlavine"), std::nullopt);
}

TEST(DeepLinks, PayloadsStartOneCompletionPerUrlOrNone) {
  struct Case {
    const char* payload;
    std::vector<std::string> started;
  };
  // One bad entry rejects the whole payload: a valid first URL followed by 3 starts nothing, so
  // entries have to be checked before the first callback.
  const Case cases[] = {
      {R"(["orlavine://auth?a=1","orlavine://auth?a=2"])", {"orlavine://auth?a=1", "orlavine://auth?a=2"}},
      {R"( ["orlavine://auth"]  )", {"orlavine://auth"}},
      {R"([])", {}},
      {R"(["orlavine://auth","not a url"])", {}},
      {R"(["orlavine://auth",3])", {}},
      {R"("orlavine://auth")", {}},
      {R"(["orlavine://auth"] x)", {}},
      {R"({"url":"orlavine://auth"})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> started;
    handle_deep_link_urls(c.payload, [&](const std::string& url) { started.push_back(url); });
    EXPECT_EQ(started, c.started) << c.payload;
  }
}

}  // namespace
}  // namespace orlavine::app
