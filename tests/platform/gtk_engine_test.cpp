#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/gtk_shell.h"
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
    for (const auto& node : c.nodes) write_file(dri / node, "");
    EXPECT_EQ(software_gl_only(dri, c.libgl_always_software), c.software) << c.what;
  }
}

}  // namespace
}  // namespace orlavine::platform
