/*
 * Pins the values declared in AppContext: the identity, the window table, the updater settings and
 * the grant that decides which shell groups a page may use. Most checks read the shared
 * app_context(); make_app_context() builds a separate one from a given updater key. A deliberate
 * change to a declared value needs the same change here.
 */
#include "context/context.h"

#include <gtest/gtest.h>

namespace orlavine::context {
namespace {

TEST(AppContext, DeclaresIdentity) {
  const AppContext& c = app_context();
  EXPECT_EQ(c.product_name, "orlavine");
  EXPECT_EQ(c.version, "0.2.3");
  EXPECT_EQ(c.identifier, "app.orlavine.desktop");
  EXPECT_EQ(c.description, "Grava, transcreve e resume chamadas do Teams via servidor orlavine.");
  EXPECT_EQ(c.deep_link_scheme, "orlavine");
  EXPECT_EQ(c.entry_path, "/index.html");
}

TEST(AppContext, DeclaresTheThreeWindowsInOrder) {
  struct Expected {
    const char* label;
    Size size;
    bool resizable, decorations, always_on_top, skip_taskbar, focus, content_protected;
  };
  const Expected table[] = {
      {"main", {1100, 720}, true, true, false, false, true, false},
      {"widget", {164, 68}, false, false, true, true, false, true},
      {"callprompt", {368, 202}, false, false, true, true, false, true},
  };
  const AppContext& c = app_context();
  ASSERT_EQ(c.windows.size(), 3u);
  // Compared by position, so swapping two windows fails even if their settings are right.
  for (size_t i = 0; i < 3; ++i) {
    const WindowDef& w = c.windows[i];
    const Expected& e = table[i];
    SCOPED_TRACE(e.label);
    EXPECT_EQ(w.label, e.label);
    EXPECT_EQ(w.size, e.size);
    EXPECT_EQ(w.resizable, e.resizable);
    EXPECT_EQ(w.decorations, e.decorations);
    EXPECT_EQ(w.always_on_top, e.always_on_top);
    EXPECT_EQ(w.skip_taskbar, e.skip_taskbar);
    EXPECT_EQ(w.focus, e.focus);
    EXPECT_EQ(w.content_protected, e.content_protected);
    // The same for all three, so these two are not in the table: each window starts transparent
    // and hidden.
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.visible);
  }
  EXPECT_EQ(c.windows[0].title, "orlavine");
  EXPECT_EQ(c.windows[0].min_size, (Size{820, 560}));
  EXPECT_FALSE(c.windows[1].title.has_value());
  EXPECT_FALSE(c.windows[1].min_size.has_value());
}

TEST(AppContext, UpdaterEndpointAndKeyAreSettings) {
  const AppContext& c = app_context();
  // The base URL ends in a slash, yet the result has a single one before v1. The {{target}} and
  // {{arch}} placeholders must come through unfilled.
  EXPECT_EQ(updater_endpoint(c, "https://api.orlavine.invalid/"),
            "https://api.orlavine.invalid/v1/updates/{{target}}-{{arch}}/latest.json");
  EXPECT_EQ(c.updater.public_key, configured_updater_public_key());
  EXPECT_EQ(c.updater.public_key.size(), 152u);

  // The key passed in is used as given, in place of the configured one.
  const AppContext other = make_app_context("dGVzdA==");
  EXPECT_EQ(other.updater.public_key, "dGVzdA==");
}

TEST(AppContext, GrantCoversTheThreeWindowsOfTheAppOriginOnly) {
  // Label, origin flag and group must all fit: "main" with Windows is allowed when the flag is
  // true and refused when it is false, and an unknown label is refused even for a group the others
  // have.
  const Grant& g = app_context().grant;
  for (const char* label : {"main", "widget", "callprompt"}) {
    EXPECT_TRUE(g.allows(label, true, ShellGroup::Windows)) << label;
    EXPECT_TRUE(g.allows(label, true, ShellGroup::Dialogs)) << label;
    EXPECT_FALSE(g.allows(label, false, ShellGroup::Windows)) << label;
    // Pages reach these through the program's own commands instead.
    EXPECT_FALSE(g.allows(label, true, ShellGroup::Clipboard)) << label;
    EXPECT_FALSE(g.allows(label, true, ShellGroup::Autostart)) << label;
    EXPECT_FALSE(g.allows(label, true, ShellGroup::Opener)) << label;
  }
  EXPECT_FALSE(g.allows("other", true, ShellGroup::Windows));
}

}  // namespace
}  // namespace orlavine::context
