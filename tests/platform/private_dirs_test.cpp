// The folders the program keeps beside its data folder, when another user
// could write in the folders that hold them and acted first: nothing they
// planted is followed or used, and nothing of the user's changes mode.
#include "platform/linux/private_dirs.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/linux/gtk_shell_impl.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace orlavine::platform {
namespace {

namespace fs = std::filesystem;
using orlavine::testing::mode_of;
using orlavine::testing::TempDir;
using orlavine::testing::write_file;

void folder(const fs::path& dir, unsigned mode) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(mode));
}

// The owner's uid, and that `dir` is a folder of theirs alone (never a link).
bool ours_alone(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 07777) == 0700;
}

// A home others may enter, as many are, whose cache, data and configuration
// folders an earlier program left open to all; a shared folder outside it, as
// /tmp is; a private file of the user's. HOME points at it while it lives.
class OpenHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!orlavine::testing::can_become_other_user()) GTEST_SKIP() << orlavine::testing::NOT_ROOT;
    fs::permissions(dir_.path(), fs::perms(0755));
    folder(home_, 0755);
    folder(shared_, 01777);
    for (const char* name : {".cache", ".local/share", ".config"}) folder(home_ / name, 0777);
    fs::permissions(home_ / ".local", fs::perms(0755));
    write_file(secret_, "só do dono");
    fs::permissions(secret_, fs::perms(0600));
    const char* before = std::getenv("HOME");
    if (before) saved_home_ = before;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // Uid 65534 puts a link at `at` aimed at `target`.
  static void plant_link(const fs::path& target, const fs::path& at) {
    ASSERT_EQ(orlavine::testing::run_as_other_user([&] { return ::symlink(target.c_str(), at.c_str()) == 0 ? 0 : 1; }),
              0)
        << at;
  }

  void expect_untouched() const {
    EXPECT_EQ(mode_of(home_), 0755u);
    EXPECT_EQ(mode_of(shared_), 01777u);
    EXPECT_EQ(mode_of(secret_), 0600u);
    EXPECT_EQ(orlavine::testing::read_file(secret_), "só do dono");
  }

  TempDir dir_;
  const fs::path home_ = dir_.path() / "home";
  const fs::path shared_ = dir_.path() / "shared";
  const fs::path secret_ = home_ / ".ssh-key";
  const fs::path data_ = home_ / ".local/share/app.orlavine.desktop";
  const fs::path cache_ = home_ / ".cache/app.orlavine.desktop";
  const fs::path media_ = home_ / ".cache/gstreamer-1.0";
  std::optional<std::string> saved_home_;
};

// A relative base folder (XDG_CONFIG_HOME=conf, HOME=.) would put the window
// state and the web storage below whatever folder the program was started
// in: ignored, as the base directory rules say.
TEST(UserFolders, RelativeBaseFoldersAreIgnoredAndNoneIsEverRelative) {
  const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  struct Case {
    const char* home;
    const char* xdg;  // the same value for the three
    const char* data;
    const char* config;
    const char* cache;  // "" for none; "?" for GLib's own, when absolute
  };
  const Case cases[] = {
      {"/h", "/x", "/x", "/x", "/x"},
      {"/h", "relative", "/h/.local/share", "/h/.config", "/h/.cache"},
      {"/h", "./x", "/h/.local/share", "/h/.config", "/h/.cache"},
      {"/h", "", "/h/.local/share", "/h/.config", "/h/.cache"},
      {"relative", "/x", "/x", "/x", "/x"},
      {"relative", "relative", "?", "?", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " " + c.xdg);
    ::setenv("HOME", c.home, 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::setenv(name, c.xdg, 1);
    const std::pair<UserBase, const char*> expected[] = {
        {UserBase::Data, c.data}, {UserBase::Config, c.config}, {UserBase::Cache, c.cache}};
    for (const auto& [base, want] : expected) {
      const fs::path got = user_folder(base);
      if (std::string(want) == "?") {
        EXPECT_TRUE(got.empty() || got.is_absolute()) << got;
        EXPECT_TRUE(user_base_dir(base).empty());
      } else {
        EXPECT_EQ(got, fs::path(want));
        EXPECT_EQ(user_base_dir(base), fs::path(want));
      }
    }
  }
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  // With no folder at all, the web engine keeps nothing on disk.
  EXPECT_FALSE(keep_web_folders_private({}, {}, {}));
}

// The libraries the program loads read the same variables through GLib, which
// takes a relative one as it is: the media stack would keep its registry
// below whatever folder the program was started in. Each relative one is taken
// out of the environment at the start, by the rule user_base_dir follows, and
// the media stack's folder is the one that rule names.
TEST(UserFolders, RelativeBaseFoldersLeaveTheEnvironmentAndTheMediaStacksFolderFollowsTheRule) {
  const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", kMediaRegistryVariable};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  TempDir dir;
  const fs::path home = dir.path() / "home";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  ::setenv("XDG_CONFIG_HOME", "./conf", 1);
  ::setenv("XDG_CACHE_HOME", "cache", 1);
  EXPECT_EQ(media_registry_dir(), home / ".cache/gstreamer-1.0");
  ignore_relative_base_dirs();
  EXPECT_STREQ(std::getenv("XDG_DATA_HOME"), "/x/data");
  EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
  EXPECT_EQ(std::getenv("XDG_CACHE_HOME"), nullptr);

  // Made where the rule says, and nothing below the current folder.
  const fs::path started_in = fs::current_path();
  fs::create_directories(dir.path() / "cwd");
  fs::current_path(dir.path() / "cwd");
  ::setenv("XDG_CACHE_HOME", "cache", 1);
  EXPECT_TRUE(keep_web_folders_private(home / ".local/share/app", home / ".cache/app", media_registry_dir()));
  fs::current_path(started_in);
  EXPECT_TRUE(fs::is_directory(home / ".cache/gstreamer-1.0"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "cwd"));
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

TEST_F(OpenHome, LinksPlantedAtTheWebEnginesFoldersAreSetAsideAndNothingTheyPointAtChanges) {
  plant_link(home_, cache_);
  plant_link(shared_, data_);
  LogCapture log;
  EXPECT_TRUE(keep_web_folders_private(data_, cache_, media_));
  expect_untouched();
  EXPECT_TRUE(ours_alone(data_));
  EXPECT_TRUE(ours_alone(cache_));
  EXPECT_EQ(fs::read_symlink(fs::path(cache_) += ".alheio"), home_);
  EXPECT_EQ(fs::read_symlink(fs::path(data_) += ".alheio"), shared_);
  EXPECT_TRUE(log.contains("[shell] " + cache_.string() + " era um link simbólico (para " + home_.string() +
                           "); agora está em " + cache_.string() + ".alheio"));
  // The user's own folders that hold them are theirs, and keep their modes.
  EXPECT_EQ(mode_of(home_ / ".cache"), 0777u);
  EXPECT_EQ(mode_of(home_ / ".local/share"), 0777u);

  // The same for the window state's folder, here aimed at a private file.
  const fs::path state = home_ / ".config/app.orlavine.desktop";
  plant_link(secret_, state);
  ASSERT_TRUE(keep_dir_private(state, "shell").ok());
  expect_untouched();
  EXPECT_TRUE(ours_alone(state));
}

// The engine's media stack makes its registry's folder in the user's cache
// as the umask allows when the engine first plays or records: under umask
// 000, open to all. It is made first, the user's alone. One others could
// change (the user's other programs share it, and it may be theirs to have
// so) keeps its mode, and the stack keeps its registry in the program's own
// cache folder instead.
TEST_F(OpenHome, TheMediaStacksFolderIsMadePrivateFirstUnderAnyUmask) {
  ::unsetenv(kMediaRegistryVariable);
  const mode_t umask_before = ::umask(0);
  EXPECT_TRUE(keep_web_folders_private(data_, cache_, media_));
  EXPECT_TRUE(ours_alone(media_));
  EXPECT_EQ(std::getenv(kMediaRegistryVariable), nullptr);
  for (const unsigned mode : {0777u, 0775u}) {
    SCOPED_TRACE(fmt::format("{:04o}", mode));
    fs::permissions(media_, fs::perms(mode));
    LogCapture log;
    EXPECT_TRUE(keep_web_folders_private(data_, cache_, media_));
    EXPECT_EQ(mode_of(media_), mode);
    const char* registry = std::getenv(kMediaRegistryVariable);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(fs::path(registry), cache_ / "gstreamer-1.0/registry.bin");
    EXPECT_TRUE(log.contains(fmt::format("[shell] {}: a pasta {} pode ser alterada por outros usuários ({:04o})",
                                         media_.string(), media_.string(), mode)));
    ::unsetenv(kMediaRegistryVariable);
  }
  ::umask(umask_before);
  expect_untouched();
}

// The media stack's registry names plugins for it to load: whatever another
// user put at its folder's name before the start is set aside (nothing it
// points at changes) and a new folder of the user's stands there; the user's
// own link to a folder of theirs is kept.
TEST_F(OpenHome, WhatAnotherUserPutAtTheMediaStacksFolderIsSetAside) {
  const fs::path aside = fs::path(media_) += ".alheio";
  struct Case {
    const char* name;
    fs::path target;  // a link's, or empty for a folder open to all
  };
  const Case cases[] = {{"a folder", {}}, {"a link to the home", home_}, {"a link to a private file", secret_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(home_ / ".cache", fs::perms(0777));
    if (c.target.empty()) {
      ASSERT_EQ(orlavine::testing::run_as_other_user([this] { return ::mkdir(media_.c_str(), 0777) == 0 ? 0 : 1; }), 0);
      ASSERT_EQ(::chmod(media_.c_str(), 0777), 0);
    } else {
      plant_link(c.target, media_);
    }
    LogCapture log;
    EXPECT_TRUE(keep_web_folders_private(data_, cache_, media_));
    expect_untouched();
    EXPECT_TRUE(ours_alone(media_));
    struct stat st {};
    ASSERT_EQ(::lstat(aside.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, orlavine::testing::OTHER_UID);
    if (c.target.empty()) {
      EXPECT_EQ(mode_of(aside), 0777u);
    } else {
      EXPECT_EQ(fs::read_symlink(aside), c.target);
    }
    EXPECT_TRUE(log.contains("[shell] " + media_.string() + " era "));
    EXPECT_TRUE(log.contains("agora está em " + aside.string() + ", e uma pasta nova, só do dono, toma o lugar"));
    EXPECT_EQ(std::getenv(kMediaRegistryVariable), nullptr);
    fs::remove_all(media_);
    ::rmdir(aside.c_str());
    ::unlink(aside.c_str());
    ASSERT_FALSE(fs::exists(fs::symlink_status(aside)));
  }

  // The user's own link to a folder of theirs, as when it is kept on another
  // disk: kept and used, as it is.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  folder(elsewhere, 0755);
  fs::create_directory_symlink(elsewhere, media_);
  EXPECT_TRUE(keep_web_folders_private(data_, cache_, media_));
  EXPECT_EQ(fs::read_symlink(media_), elsewhere);
  EXPECT_EQ(mode_of(elsewhere), 0755u);
  EXPECT_EQ(std::getenv(kMediaRegistryVariable), nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
}

// What another user put there that can't be set aside (here every name it
// could be set aside to is taken by them too): the media stack is pointed at
// a registry in the program's own cache folder, or at none when that one
// can't be kept either; what they put there is left as it was.
TEST_F(OpenHome, TheMediaStackNeverUsesARegistryFolderThatCantBeSetAside) {
  const fs::path& media = media_;
  ASSERT_EQ(orlavine::testing::run_as_other_user([&] {
              ::umask(0);
              int failed = ::mkdir(media.c_str(), 0777);
              for (int n = 1; n <= 100; ++n) {
                fs::path aside = media;
                aside += n == 1 ? std::string(".alheio") : ".alheio." + std::to_string(n);
                failed |= ::mkdir(aside.c_str(), 0777);
              }
              return failed == 0 ? 0 : 1;
            }),
            0);
  const char* before = std::getenv(kMediaRegistryVariable);
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;

  LogCapture log;
  EXPECT_TRUE(keep_web_folders_private(data_, cache_, media));
  const char* registry = std::getenv(kMediaRegistryVariable);
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(fs::path(registry), cache_ / "gstreamer-1.0/registry.bin");
  EXPECT_TRUE(ours_alone(cache_ / "gstreamer-1.0"));
  EXPECT_TRUE(log.contains("[shell] o registro de plugins de mídia fica em " + std::string(registry)));
  struct stat st {};
  ASSERT_EQ(::lstat(media.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, orlavine::testing::OTHER_UID);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  expect_untouched();

  // Without a private cache folder of the program's, the stack keeps nothing.
  EXPECT_FALSE(keep_web_folders_private({}, {}, media));
  EXPECT_STREQ(std::getenv(kMediaRegistryVariable), kNoMediaRegistry);

  if (saved) {
    ::setenv(kMediaRegistryVariable, saved->c_str(), 1);
  } else {
    ::unsetenv(kMediaRegistryVariable);
  }
}

TEST_F(OpenHome, AnotherUsersWebEngineFolderIsNeverUsed) {
  // Made for the owner by uid 65534 before the first start, open to all.
  ASSERT_EQ(orlavine::testing::run_as_other_user([this] { return ::mkdir(cache_.c_str(), 0777) == 0 ? 0 : 1; }), 0);
  ASSERT_EQ(::chmod(cache_.c_str(), 0777), 0);
  EXPECT_TRUE(keep_web_folders_private(data_, cache_, media_));
  EXPECT_TRUE(ours_alone(cache_));
  struct stat st {};
  ASSERT_EQ(::lstat((fs::path(cache_) += ".alheio").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, orlavine::testing::OTHER_UID);
  // What the engine then writes there, uid 65534 can neither list nor replace.
  write_file(cache_ / "WebKitCache/Version 16/salt", "x");
  EXPECT_EQ(orlavine::testing::run_as_other_user([this] {
              return ::open(cache_.c_str(), O_RDONLY | O_DIRECTORY) < 0 &&
                             ::rename((cache_ / "WebKitCache").c_str(), (cache_ / "theirs").c_str()) != 0
                         ? 0
                         : 1;
            }),
            0);
}

TEST_F(OpenHome, AFolderOnTheWayThatIsAnotherUsersLinkIsRefusedAndTheEngineKeepsNothingOnDisk) {
  // ~/.local left open to all: uid 65534 puts a link of theirs where
  // ~/.local/share was, aimed at the shared folder.
  fs::permissions(home_ / ".local", fs::perms(0777));
  fs::rename(home_ / ".local/share", home_ / ".local/share.old");
  plant_link(shared_, home_ / ".local/share");
  LogCapture log;
  EXPECT_FALSE(keep_web_folders_private(data_, cache_, media_));
  expect_untouched();
  EXPECT_FALSE(fs::exists(shared_ / "app.orlavine.desktop"));
  EXPECT_TRUE(log.contains("[shell] " + data_.string() + ": " + (home_ / ".local/share").string() +
                           " é um link simbólico de outro usuário (uid 65534)"));
  EXPECT_TRUE(log.contains("[shell] o navegador embutido guarda seus dados só na memória nesta sessão"));

  // A link of the user's own on the way is theirs to have: it is followed.
  fs::remove(home_ / ".local/share");
  folder(dir_.path() / "elsewhere", 0755);
  fs::create_directory_symlink(dir_.path() / "elsewhere", home_ / ".local/share");
  EXPECT_TRUE(keep_web_folders_private(data_, cache_, media_));
  EXPECT_TRUE(ours_alone(dir_.path() / "elsewhere/app.orlavine.desktop"));
}

// Another user's folder on the way to one of the program's, in the home
// folder or in the folder XDG_DATA_HOME or XDG_CACHE_HOME names outside it:
// what the program made inside it, that user could swap for links of theirs
// at any time. It is refused like another user's link, and nothing is made
// in it.
TEST_F(OpenHome, AnotherUsersFolderOnTheWayIsRefused) {
  const fs::path outside = dir_.path() / "outside";
  folder(outside, 0777);
  struct Case {
    const char* name;
    fs::path theirs;  // made by uid 65534, open to all
    fs::path dir;     // the program's folder below it
    const char* env;  // the variable that names the base, or null
    fs::path base;
  };
  const Case cases[] = {
      {"in the home folder", home_ / ".local/share", home_ / ".local/share/app.orlavine.desktop", nullptr, {}},
      {"XDG_DATA_HOME outside the home folder", outside / "data", outside / "data/app.orlavine.desktop",
       "XDG_DATA_HOME", outside / "data"},
      {"below XDG_CACHE_HOME outside the home folder", outside / "cache/deep", outside / "cache/deep/app",
       "XDG_CACHE_HOME", outside / "cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.theirs == home_ / ".local/share") {
      fs::permissions(home_ / ".local", fs::perms(0777));
      fs::remove(home_ / ".local/share");
    }
    if (c.env) {
      fs::create_directories(c.base);
      if (c.base != c.theirs) fs::permissions(c.base, fs::perms(0777));
      if (c.base == c.theirs) fs::remove(c.base);
      ::setenv(c.env, c.base.c_str(), 1);
    }
    ASSERT_EQ(orlavine::testing::run_as_other_user(
                  [&] { return ::mkdir(c.theirs.c_str(), 0777) == 0 && ::chmod(c.theirs.c_str(), 0777) == 0 ? 0 : 1; }),
              0);
    const Status kept = keep_dir_private(c.dir, "shell");
    if (c.env) ::unsetenv(c.env);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().full_text(), c.theirs.string() + " é uma pasta de outro usuário (uid 65534)");
    EXPECT_FALSE(fs::exists(c.dir));
    EXPECT_EQ(mode_of(c.theirs), 0777u);
  }
}

// The user's base folders, and the folders on the way to them, are theirs:
// whatever their mode (open to all, or to a group of the user's own as a
// user-private-group set-up makes them), the program changes none of them,
// in the home folder or where XDG_DATA_HOME names one outside it. Below a
// base, the folders on the way to the program's own are the program's: one
// an earlier version left open is kept from others' changes. Missing ones
// are made, the user's alone.
TEST_F(OpenHome, OnlyTheProgramsOwnFoldersChangeMode) {
  const fs::path outside = dir_.path() / "outside-data";
  struct Case {
    const char* name;
    unsigned mode;       // of the user's folders
    const char* env;     // XDG_DATA_HOME, or null
  };
  const Case cases[] = {{"open to all", 0777, nullptr}, {"open to the user's group", 0775, nullptr},
                        {"outside the home, open to all", 0777, "outside"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data_base = c.env ? outside : home_ / ".local/share";
    const std::vector<fs::path> users = c.env ? std::vector<fs::path>{outside, home_ / ".cache", home_ / ".config"}
                                              : std::vector<fs::path>{home_ / ".local", home_ / ".local/share",
                                                                      home_ / ".cache", home_ / ".config"};
    folder(data_base, c.mode);
    for (const fs::path& dir : users) fs::permissions(dir, fs::perms(c.mode));
    folder(data_base / "orlavine", 0777);  // the install folder's parent, left open by an earlier version
    // The session's, which other programs share: the program adds its entry.
    const fs::path autostart = home_ / ".config/autostart";
    folder(autostart, c.mode);
    if (c.env) ::setenv("XDG_DATA_HOME", outside.c_str(), 1);
    LogCapture log;
    EXPECT_TRUE(keep_web_folders_private(data_base / "app.orlavine.desktop", cache_, media_));
    const Status install = keep_dir_private(data_base / "orlavine" / "app", "tray");
    const Status state = keep_dir_private(home_ / ".config/app.orlavine.desktop", "shell");
    const Status session = keep_dir_private(autostart, "shell", FolderUse::Shared);
    if (c.env) ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(install.ok()) << install.error().full_text();
    ASSERT_TRUE(state.ok()) << state.error().full_text();
    ASSERT_TRUE(session.ok()) << session.error().full_text();
    EXPECT_EQ(mode_of(autostart), c.mode);
    for (const fs::path& dir : users) EXPECT_EQ(mode_of(dir), c.mode) << dir;
    for (const fs::path& dir : users) EXPECT_FALSE(log.contains("a pasta " + dir.string() + " ")) << dir;
    EXPECT_EQ(mode_of(data_base / "orlavine"), 0755u);
    EXPECT_TRUE(log.contains("[tray] a pasta " + (data_base / "orlavine").string() +
                             " podia ser alterada por outros usuários (0777); agora não pode mais"));
    for (const fs::path& dir : {data_base / "app.orlavine.desktop", cache_, data_base / "orlavine/app",
                                home_ / ".config/app.orlavine.desktop"}) {
      EXPECT_TRUE(ours_alone(dir)) << dir;
    }
    expect_untouched();
  }

  // Missing base folders are made, the user's alone, and so are the
  // program's folders below them.
  fs::remove_all(home_ / ".local");
  EXPECT_TRUE(keep_web_folders_private(data_, cache_, media_));
  EXPECT_EQ(mode_of(home_ / ".local"), 0700u);
  EXPECT_EQ(mode_of(home_ / ".local/share"), 0700u);
  EXPECT_TRUE(ours_alone(data_));
}

}  // namespace
}  // namespace orlavine::platform
