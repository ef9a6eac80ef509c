/*
 * Checks when rendering falls back to software, judged from a device folder and the user's
 * override, and how a heap trim threshold gets into GLIBC_TUNABLES. The first two tests pass their
 * inputs as arguments; the last one changes the process's real environment and has to put it back.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gtk_shell.h"
#include "platform/linux/gtk_shell_impl.h"
#include "support/temp_home.h"

namespace orlavine::platform {
namespace {

using orlavine::testing::TempDir;
using orlavine::testing::write_file;

TEST(SoftwareGl, OnlyAGpuRenderNodeThatCanBeOpenedAvoidsIt) {
  struct Case {
    const char* what;
    std::vector<std::string> nodes;
    const char* libgl_always_software;
    bool software;
  };
  const Case cases[] = {
      {"no device folder", {}, nullptr, true},
      {"a card node without a render node", {"card0"}, nullptr, true},
      {"a render node", {"card0", "renderD128"}, nullptr, false},
      {"a render node, software asked for", {"renderD128"}, "1", true},
      {"a render node, software asked for in words", {"renderD128"}, "true", true},
      {"a render node, software declined", {"renderD128"}, "0", false},
      {"a render node, an empty choice", {"renderD128"}, "", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto dri = dir.path() / "dri";
    // The nodes are plain empty files, so the check can't depend on a real GPU. With no nodes
    // nothing is written, and dri itself stays missing.
    for (const auto& node : c.nodes) write_file(dri / node, "");
    EXPECT_EQ(software_gl_only(dri, c.libgl_always_software), c.software) << c.what;
  }
}

TEST(HeapTrim, JoinsTheUsersTunablesAndKeepsTheirOwnThreshold) {
  const std::string trim = "glibc.malloc.trim_threshold=131072";
  EXPECT_EQ(with_heap_trim(nullptr), trim);
  EXPECT_EQ(with_heap_trim(""), trim);
  EXPECT_EQ(with_heap_trim("glibc.malloc.arena_max=2"), "glibc.malloc.arena_max=2:" + trim);
  // A threshold already present, even 0, leaves the string unchanged: nothing is appended.
  EXPECT_EQ(with_heap_trim("glibc.malloc.trim_threshold=0"), "glibc.malloc.trim_threshold=0");
}

// The web engine's processes inherit the threshold; a program opened for the
// user gets the value the program started with.
TEST(HeapTrim, ProgramsOpenedForTheUserGetTheEnvironmentAsItWas) {
  const char* before = std::getenv("GLIBC_TUNABLES");
  // Copied because setenv may invalidate the pointer from getenv; nullopt keeps unset apart from
  // empty.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2", 1);

  prepare_web_process_environment();
  EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=131072");
  // Asked for after the process environment has changed, yet it must still carry the value set
  // above, without the threshold.
  GAppLaunchContext* context = user_launch_context();
  gchar** env = g_app_launch_context_get_environment(context);
  EXPECT_STREQ(g_environ_getenv(env, "GLIBC_TUNABLES"), "glibc.malloc.arena_max=2");
  g_strfreev(env);
  g_object_unref(context);

  // The checks above are EXPECT, not ASSERT, so a failed one still reaches this restore.
  if (saved) {
    setenv("GLIBC_TUNABLES", saved->c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
}

}  // namespace
}  // namespace orlavine::platform
