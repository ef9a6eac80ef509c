/*
 * Pins down which launch argument counts as a meeting package, which of several is taken, and how
 * a relative one becomes a full path, using plain strings with no file created behind them.
 */
#include "app/package_arg.h"

#include <gtest/gtest.h>

namespace orlavine::app {
namespace {

TEST(PackageArgument, ExtensionRule) {
  struct Case {
    const char* arg;
    bool package;
  };
  // The extension is read from the last path component, once a trailing slash or "/." is set
  // aside, and letter case does not count. In "x.orla/.." that component is "..", so the folder's
  // own extension is not considered.
  const Case cases[] = {
      {"meeting.orla", true},
      {"meeting.ORLA", true},
      {"/home/u/Reuniões/Meeting.Orla", true},
      {"a.b.orla", true},
      {"dir.orla/", true},       // the last component of a folder path
      {"dir/x.orla/.", true},
      {".orla", false},          // the only dot is the first character
      {"dir/.orla", false},
      {"meeting", false},
      {"meeting.", false},
      {"meeting.orlax", false},
      {"meeting.orla.bak", false},
      {"x.orla/..", false},
      {"..", false},
      {"", false},
      {"/", false},
      {"--autostart", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_package_argument(c.arg), c.package) << c.arg;
  }
}

TEST(PackageArgument, FirstMatchInOrderProgramPathIncluded) {
  EXPECT_EQ(find_package_argument({"/usr/bin/orlavine", "--autostart", "a.txt", "b.Orla", "c.orla"}), "b.Orla");
  EXPECT_EQ(find_package_argument({"/opt/x.orla", "b.orla"}), "/opt/x.orla");
  EXPECT_EQ(find_package_argument({"/usr/bin/orlavine", ".orla"}), std::nullopt);
}

TEST(PackageArgument, RelativePathsResolveAgainstTheLaunchFolder) {
  EXPECT_EQ(resolve_against("m.orla", "/home/u/docs"), "/home/u/docs/m.orla");
  // The two parts are only joined as text: ".." stays in the result.
  EXPECT_EQ(resolve_against("../m.orla", "/home/u/docs"), "/home/u/docs/../m.orla");
  EXPECT_EQ(resolve_against("/tmp/m.orla", "/home/u/docs"), "/tmp/m.orla");
  EXPECT_EQ(resolve_against("m.orla", ""), "m.orla");
}

}  // namespace
}  // namespace orlavine::app
