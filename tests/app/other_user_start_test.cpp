// The start as its owner runs it, after another user (uid 65534) had the
// run of a data folder an earlier version left open to all: what they
// planted is neither followed nor obeyed, they cannot keep the owner from
// starting, and what they opened before loses its reach.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "config/config.h"
#include "config/paths.h"
#include "core/file_lock.h"
#include "core/fs.h"
#include "core/log.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace orlavine::app {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::OtherUserMeanwhile;
using testing::run_as_other_user;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;

void folder(const fs::path& dir, unsigned mode) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(mode));
}

bool ours_alone(const fs::path& path, bool is_folder) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && (is_folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
         st.st_uid == ::geteuid() && (st.st_mode & 07777) == (is_folder ? 0700u : 0600u);
}

// A home others may enter whose data folder an earlier version left open to
// all, a shared folder outside it as /tmp is, and a private file of the user's.
class OpenDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
    fs::permissions(home_.path(), fs::perms(0755));
    folder(shared_.path(), 01777);
    write_file(secret_, "só do dono");
    fs::permissions(secret_, fs::perms(0600));
    write_file(config::notes_dir() / "a.json", "{}");
    write_file(config::config_yaml_path(), "mcp:\n  port: 0\n");
    for (const fs::path& dir : {config::data_dir(), config::notes_dir()}) fs::permissions(dir, fs::perms(0777));
  }

  void expect_untouched() const {
    EXPECT_EQ(mode_of(home_.path()), 0755u);
    EXPECT_EQ(mode_of(shared_.path()), 01777u);
    EXPECT_EQ(mode_of(secret_), 0600u);
    EXPECT_EQ(testing::read_file(secret_), "só do dono");
  }

  TempHome home_;
  TempDir shared_;
  const fs::path secret_ = home_.path() / ".ssh-key";
};

TEST_F(OpenDataFolder, LinksPlantedAtTheProgramsFoldersAreSetAsideAndNothingTheyPointAtChanges) {
  const fs::path transcripts = config::transcripts_dir(), recordings = config::recordings_dir();
  const fs::path notes = config::notes_dir();
  fs::rename(notes, config::data_dir() / "notes.real");
  struct Plant {
    fs::path at, target;
  };
  const Plant plants[] = {{notes, home_.path()}, {recordings, shared_.path()}, {transcripts, secret_}};
  for (const Plant& p : plants) {
    ASSERT_EQ(run_as_other_user([&] { return ::symlink(p.target.c_str(), p.at.c_str()) == 0 ? 0 : 1; }), 0) << p.at;
  }
  LogCapture log;
  auto claimed = claim_data_folder();
  ASSERT_TRUE(claimed.ok()) << claimed.error().full_text();
  ASSERT_TRUE(claimed->has_value());
  expect_untouched();
  EXPECT_TRUE(ours_alone(config::data_dir(), true));
  for (const Plant& p : plants) {
    EXPECT_TRUE(ours_alone(p.at, true)) << p.at;
    EXPECT_EQ(fs::read_symlink(fs::path(p.at) += ".alheio"), p.target);
    EXPECT_TRUE(log.contains("[orlavine] " + p.at.string() + " era um link simbólico (para " + p.target.string() +
                             "); agora está em " + p.at.string() + ".alheio, e uma pasta nova"))
        << p.at;
  }
  EXPECT_FALSE(fs::exists(shared_.path() / "instance.lock"));
  EXPECT_FALSE(fs::exists(home_.path() / "instance.lock"));
}

// The data folder itself, planted where the home lets others write, or made
// for the owner by another user: never followed, changed or written into.
TEST(OtherUserStart, ADataFolderThatIsNotTheUsersStopsTheStartWithALineThatSaysWhy) {
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  TempDir shared;
  fs::permissions(shared.path(), fs::perms(01777));
  struct Case {
    const char* name;
    std::function<int(const fs::path& data)> plant;  // as uid 65534
    std::function<std::string(const fs::path& home)> what;
  };
  const std::string shared_path = shared.path().string();
  const Case cases[] = {
      {"a link to the home folder",
       [](const fs::path& data) { return ::symlink(data.parent_path().c_str(), data.c_str()) == 0 ? 0 : 1; },
       [](const fs::path& home) { return "um link simbólico (para " + home.string() + ")"; }},
      {"a link to a shared folder",
       [&](const fs::path& data) { return ::symlink(shared_path.c_str(), data.c_str()) == 0 ? 0 : 1; },
       [&](const fs::path&) { return "um link simbólico (para " + shared_path + ")"; }},
      {"a folder of theirs, open to all",
       [](const fs::path& data) {
         return ::mkdir(data.c_str(), 0777) == 0 && ::chmod(data.c_str(), 0777) == 0 ? 0 : 1;
       },
       [](const fs::path&) { return std::string("uma pasta de outro usuário (uid 65534)"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    fs::permissions(home.path(), fs::perms(0777));
    ASSERT_EQ(run_as_other_user([&] { return c.plant(config::data_dir()); }), 0);
    auto claimed = claim_data_folder();
    ASSERT_FALSE(claimed.ok());
    EXPECT_EQ(claimed.error().full_text(),
              "é " + c.what(home.path()) + "; o Orlavine só usa uma pasta do próprio usuário");
    EXPECT_EQ(mode_of(home.path()), 0777u);
    EXPECT_EQ(mode_of(shared.path()), 01777u);
    EXPECT_TRUE(fs::is_empty(shared.path()));
    EXPECT_FALSE(fs::exists(home.path() / "instance.lock"));
    EXPECT_FALSE(fs::exists(home.path() / "notes"));
    fs::permissions(home.path(), fs::perms(0700));
  }
}

// Whatever stands at the lock's name that is not the user's own file: set
// aside with a line that names it, and the owner starts.
TEST_F(OpenDataFolder, ALockFileThatIsNotTheUsersOwnIsReplacedNotObeyed) {
  const fs::path lock = config::instance_lock_path();
  const std::string path = lock.string();
  struct Case {
    const char* name;
    std::function<int()> plant;  // as uid 65534: a descriptor kept meanwhile, or -1
    std::string what;
  };
  const Case cases[] = {
      {"a file only they may open",
       [&] {
         const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
         return fd >= 0 && ::fchmod(fd, 0600) == 0 ? fd : -1;
       },
       "um arquivo de outro usuário (uid 65534)"},
      {"a file anyone may open, which they hold locked",
       [&] {
         const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
         return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? fd : -1;
       },
       "um arquivo de outro usuário (uid 65534)"},
      {"a link to nowhere", [&] { return ::symlink("/nowhere/instance.lock", path.c_str()) == 0 ? 0 : -1; },
       "um link simbólico (para /nowhere/instance.lock)"},
      {"a folder", [&] { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : -1; }, "uma pasta de outro usuário (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(config::data_dir(), fs::perms(0777));
    OtherUserMeanwhile other(c.plant, [](int) { return 0; });
    ASSERT_TRUE(other.started());
    LogCapture log;
    {
      auto claimed = claim_data_folder();
      ASSERT_TRUE(claimed.ok()) << claimed.error().full_text();
      EXPECT_TRUE(claimed->has_value());
      EXPECT_TRUE(ours_alone(lock, false));
      EXPECT_EQ(mode_of(config::data_dir()), 0700u);
      EXPECT_TRUE(log.contains("[orlavine] " + path + " era " + c.what + "; agora está em " + path +
                               ".alheio, e uma trava nova, só do dono, toma o lugar"));
    }
    EXPECT_EQ(other.finish(), 0);
    fs::remove_all(path + ".alheio");
    fs::remove(lock);
  }

  // The user's own lock, held by another instance of the program, is obeyed.
  auto held = FileLock::try_take(lock, O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(held.ok() && held->has_value());
  auto claimed = claim_data_folder();
  ASSERT_TRUE(claimed.ok());
  EXPECT_FALSE(claimed->has_value());
  EXPECT_FALSE(fs::exists(path + ".alheio"));
}

// A descriptor on `notes/` that uid 65534 opened while everything was open
// reaches the folder without passing through the data folder: closing the
// data folder alone leaves them free to delete and forge meeting records.
TEST_F(OpenDataFolder, FoldersLeftOpenBelowTheDataFolderAreClosedToWhatWasOpenedBefore) {
  write_file(config::notes_dir() / "b.json", "{}");
  write_file(config::recordings_dir() / "deep" / "x.wav", "");
  for (const fs::path& dir : {config::recordings_dir(), config::recordings_dir() / "deep"}) {
    fs::permissions(dir, fs::perms(0777));
  }
  const std::string notes = config::notes_dir().string();
  OtherUserMeanwhile other([&] { return ::open(notes.c_str(), O_RDONLY | O_DIRECTORY); },
                           [](int kept) {
                             int reached = 0;
                             if (::unlinkat(kept, "a.json", 0) == 0) reached |= 1;
                             const int forged = ::openat(kept, "forjada.json", O_WRONLY | O_CREAT | O_EXCL, 0666);
                             if (forged >= 0 && ::renameat(kept, "forjada.json", kept, "b.json") == 0) reached |= 2;
                             return reached;
                           });
  ASSERT_TRUE(other.started());
  LogCapture log;
  ASSERT_TRUE(claim_data_folder().ok());
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(testing::read_file(config::notes_dir() / "a.json"), "{}");
  EXPECT_EQ(testing::read_file(config::notes_dir() / "b.json"), "{}");
  for (const fs::path& dir :
       {config::data_dir(), config::notes_dir(), config::recordings_dir(), config::recordings_dir() / "deep"}) {
    EXPECT_TRUE(ours_alone(dir, true)) << dir;
  }
  EXPECT_TRUE(log.contains("[orlavine] a pasta " + notes +
                           " estava aberta a outros usuários (0777); agora só o dono a acessa (0700)"));
}

// The user's own lock file, left open to all by an earlier version: another
// user who opened it then keeps it locked. No process of the user's holds it,
// so a new lock file takes its place and the owner starts.
TEST_F(OpenDataFolder, ALockFileOfTheUsersThatOnlyAnotherUserHoldsIsReplaced) {
  const fs::path lock = config::instance_lock_path();
  const std::string path = lock.string();
  write_file(lock, "");
  fs::permissions(lock, fs::perms(0666));
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);
  OtherUserMeanwhile other([&] {
    const int fd = ::open(path.c_str(), O_RDWR);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? fd : -1;
  },
                           [](int) { return 0; });
  ASSERT_TRUE(other.started());
  LogCapture log;
  {
    auto claimed = claim_data_folder();
    ASSERT_TRUE(claimed.ok()) << claimed.error().full_text();
    ASSERT_TRUE(claimed->has_value());
    struct stat now {};
    ASSERT_EQ(::lstat(path.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, before.st_ino);
    EXPECT_TRUE(ours_alone(lock, false));
    EXPECT_TRUE(log.contains("[orlavine] " + path + " estava travado por um processo de outro usuário (uid 65534, pid "));
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(config::data_dir()), fs::directory_iterator()), 3 + 1 + 1);
    // A second start of the user's meanwhile obeys the new lock.
    auto second = claim_data_folder();
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value());
  }
  EXPECT_EQ(other.finish(), 0);
}

// A link is how a user keeps the data folder, or one of its folders, on
// another disk: the user's own links to folders of theirs are used as they
// are, nothing is set aside, and what they lead to is the user's alone.
TEST(OwnLinks, TheUsersOwnLinksAtTheDataFolderAndItsFoldersAreUsed) {
  TempHome home;
  const fs::path disk = home.path() / "disk";
  for (const char* name : {"data", "notes", "recordings", "transcripts"}) folder(disk / name, 0755);
  write_file(disk / "notes" / "20250301-101500-123.json", "{}");
  fs::create_directory_symlink(disk / "data", config::data_dir());
  for (const fs::path& at : {config::notes_dir(), config::recordings_dir(), config::transcripts_dir()}) {
    fs::create_directory_symlink(disk / at.filename(), at);
  }
  (void)take_set_aside_notes();
  LogCapture log;
  auto claimed = claim_data_folder();
  ASSERT_TRUE(claimed.ok()) << claimed.error().full_text();
  ASSERT_TRUE(claimed->has_value());
  for (const fs::path& at : {config::data_dir(), config::notes_dir(), config::recordings_dir(), config::transcripts_dir()}) {
    EXPECT_TRUE(fs::is_symlink(at)) << at;
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(at) += ".alheio"))) << at;
  }
  for (const char* name : {"data", "notes", "recordings", "transcripts"}) EXPECT_EQ(mode_of(disk / name), 0700u) << name;
  EXPECT_TRUE(fs::exists(disk / "data" / "instance.lock"));
  EXPECT_EQ(testing::read_file(config::notes_dir() / "20250301-101500-123.json"), "{}");
  EXPECT_TRUE(take_set_aside_notes().empty());
  EXPECT_FALSE(log.contains("agora está em"));
}

TEST(OwnLinks, TheUsersOwnLinkThatLeadsNowhereStopsTheStartAndIsLeftAsItIs) {
  TempHome home;
  const fs::path unmounted = home.path() / "media" / "disk";
  fs::create_directory_symlink(unmounted, config::data_dir());
  auto claimed = claim_data_folder();
  ASSERT_FALSE(claimed.ok());
  EXPECT_EQ(claimed.error().full_text(), "é um link simbólico (para " + unmounted.string() +
                                             "), que não leva a pasta alguma (um disco que não está montado?)");
  EXPECT_TRUE(fs::is_symlink(config::data_dir()));
  EXPECT_FALSE(fs::exists(unmounted));

  // One of the program's folders that leads nowhere: the same, never made
  // elsewhere, and told with the link and where it leads.
  fs::remove(config::data_dir());
  fs::create_directories(config::data_dir());
  fs::create_directory_symlink(unmounted, config::recordings_dir());
  auto folder_nowhere = claim_data_folder();
  ASSERT_FALSE(folder_nowhere.ok());
  EXPECT_EQ(folder_nowhere.error().full_text(),
            config::recordings_dir().string() + ": é um link simbólico (para " + unmounted.string() +
                "), que não leva a pasta alguma (um disco que não está montado?)");
  EXPECT_TRUE(fs::is_symlink(config::recordings_dir()));
  EXPECT_FALSE(fs::exists(unmounted));
}

// The user's config.yaml kept with their dotfiles, on a disk not mounted:
// the start stops and says so; the template never replaces the link.
TEST(OwnLinks, TheUsersConfigLinkThatLeadsNowhereStopsTheStartAndIsLeftAsItIs) {
  TempHome home;
  const fs::path unmounted = home.path() / "dotfiles" / "orlavine.yaml";
  folder(config::data_dir(), 0700);
  fs::create_symlink(unmounted, config::config_yaml_path());
  const std::string why = config::config_yaml_path().string() + ": é um link simbólico (para " + unmounted.string() +
                          "), que não leva a arquivo algum (um disco que não está montado?)";
  auto claimed = claim_data_folder();
  ASSERT_FALSE(claimed.ok());
  EXPECT_EQ(claimed.error().full_text(), why);
  auto loaded = config::load_config();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().full_text(), why);
  EXPECT_TRUE(fs::is_symlink(config::config_yaml_path()));
  EXPECT_FALSE(fs::exists(unmounted));

  // Once the disk is back, it is read.
  write_file(unmounted, "mcp:\n  port: 4321\n");
  EXPECT_TRUE(claim_data_folder().ok());
  loaded = config::load_config();
  ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
  EXPECT_EQ(config::config_get(**loaded, "mcp", "port"), Json(4321));
}

// The user's own link at the data folder (or at one of its folders) whose way
// passes through a folder of another user's: that user could re-aim it at any
// folder of the user's. The start stops before it changes or writes anything.
TEST(OwnLinks, AWayThroughAnotherUsersFolderStopsTheStartAndNothingOfTheUsersChanges) {
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  TempDir shared;
  fs::permissions(shared.path(), fs::perms(01777));
  const fs::path theirs = shared.path() / "theirs";
  struct Case {
    const char* name;
    fs::path at;  // the user's own link
    std::function<fs::path(const fs::path& home)> link_to;
  };
  const Case cases[] = {
      {"the data folder, straight through their folder", {},
       [&](const fs::path&) { return theirs / "data"; }},
      {"the data folder, through a chain of the user's links", {},
       [&](const fs::path& home) {
         fs::create_directory_symlink(theirs, home / "mine");
         return fs::path("mine") / "data";
       }},
      {"the notes folder", "notes", [&](const fs::path&) { return theirs / "data"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path published = home.path() / "public_html";
    folder(published / "pages", 0755);
    fs::permissions(published, fs::perms(0755));
    write_file(published / "index.html", "olá");
    const std::string dir = theirs.string(), link = (theirs / "data").string(), target = published.string();
    ASSERT_EQ(run_as_other_user([&] {
                return ::mkdir(dir.c_str(), 0755) == 0 && ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1;
              }),
              0);
    const fs::path at = c.at.empty() ? config::data_dir() : config::data_dir() / c.at;
    if (!c.at.empty()) folder(config::data_dir(), 0700);
    fs::create_directory_symlink(c.link_to(home.path()), at);
    auto claimed = claim_data_folder();
    ASSERT_FALSE(claimed.ok());
    const std::string why = theirs.string() +
                            " é uma pasta de outro usuário (uid 65534), no caminho até ela, que assim pode ser "
                            "desviado para outra pasta; o Orlavine só usa um caminho que só o próprio usuário ou o "
                            "sistema podem mudar";
    EXPECT_EQ(claimed.error().full_text(), c.at.empty() ? why : at.string() + ": " + why);
    EXPECT_EQ(mode_of(published), 0755u);
    EXPECT_EQ(mode_of(published / "pages"), 0755u);
    EXPECT_EQ(testing::read_file(published / "index.html"), "olá");
    for (const char* made : {"config.yaml", "instance.lock", "notes", "recordings", "transcripts"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(published / made))) << made;
    }
    EXPECT_TRUE(fs::is_symlink(at));
    EXPECT_EQ(run_as_other_user([&] { return ::unlink(link.c_str()) == 0 && ::rmdir(dir.c_str()) == 0 ? 0 : 1; }), 0);
  }
}

}  // namespace
}  // namespace orlavine::app
