/*
 * Checks where the path functions point, with the profile folder taken from a temporary home, an
 * explicit override, the HOME variable or the password database. The override and HOME belong to
 * the whole process, so a test that changes either must put it back before the next one runs.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "config/paths.h"
#include "support/temp_home.h"

namespace orlavine::config {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempHome;

TEST(Paths, EachFunctionNamesItsEntryInTheDataFolderAndCreatesNothing) {
  TempHome home;
  struct Case {
    fs::path (*fn)();
    const char* relative;
  };
  const Case cases[] = {
      {data_dir, ".orlavine"},
      {legacy_data_dir, ".bextarin"},
      {notes_dir, ".orlavine/notes"},
      {recordings_dir, ".orlavine/recordings"},
      {transcripts_dir, ".orlavine/transcripts"},
      {folders_path, ".orlavine/folders.json"},
      {sync_state_path, ".orlavine/sync.json"},
      {corrections_path, ".orlavine/corrections.json"},
      {settings_local_path, ".orlavine/settings.local.json"},
      {config_yaml_path, ".orlavine/config.yaml"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(), home.path() / c.relative) << c.relative;
  // Asking for a path must not make the folder.
  EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(Paths, NonAsciiProfileFolderComesThroughUnchanged) {
  TempDir dir;
  const fs::path profile = dir.path() / "Ana Conceição 日本";
  set_profile_dir_override(profile);
  EXPECT_EQ(settings_local_path().string(), profile.string() + "/.orlavine/settings.local.json");
  EXPECT_EQ(notes_dir().string(), profile.string() + "/.orlavine/notes");
  // The checks above are EXPECT, not ASSERT, so a failed one still reaches this reset.
  set_profile_dir_override(std::nullopt);
}

// Restores HOME however the test ends.
class HomeEnv {
 public:
  HomeEnv() {
    // The text is copied because a later setenv may invalidate the pointer from getenv.
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  ~HomeEnv() {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  // Empty means HOME was not set, which differs from set to "".
  std::optional<std::string> saved_;
};

TEST(Paths, ProfileFolderIsHomeElseThePasswordDatabaseAndFollowsChanges) {
  HomeEnv restore;
  setenv("HOME", "/tmp/first-home", 1);
  EXPECT_EQ(notes_dir(), fs::path("/tmp/first-home/.orlavine/notes"));
  // A profile folder cached at the first call would fail here.
  setenv("HOME", "/tmp/second-home", 1);
  EXPECT_EQ(notes_dir(), fs::path("/tmp/second-home/.orlavine/notes"));

  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // Copied at once: a later getpwuid call may overwrite the record behind pw.
  const fs::path from_db = fs::path(pw->pw_dir) / ".orlavine";
  // An empty HOME counts the same as a missing one.
  setenv("HOME", "", 1);
  EXPECT_EQ(data_dir(), from_db);
  unsetenv("HOME");
  EXPECT_EQ(data_dir(), from_db);
}

}  // namespace
}  // namespace orlavine::config
