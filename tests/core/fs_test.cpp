#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace orlavine {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::mode_of;
using testing::TempDir;
using testing::write_file;

TEST(WriteAtomic, WritesTheBytesAndLeavesNoTemporaryFile) {
  struct Case {
    const char* target;
    std::string before;  // empty: no file before
    std::string bytes;
  };
  const Case cases[] = {
      {"new.json", "", "{\n  \"a\": 1\n}"},
      {"missing/parents/too/record.json", "", "x"},
      {"empty.txt", "", ""},
      {"replaced.json", "old content that is longer than the new", "new"},
      {"binary.bin", "", std::string("\0\xff\n", 3)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path target = dir.path() / c.target;
    if (!c.before.empty()) write_file(target, c.before);
    ASSERT_TRUE(write_atomic(target, c.bytes).ok()) << c.target;
    EXPECT_EQ(read_file(target), c.bytes) << c.target;
    EXPECT_FALSE(fs::exists(fs::path(target.string() + ".tmp"))) << c.target;
  }
}

TEST(WriteAtomic, FailedRenameKeepsTheTargetAndRemovesItsTemporaryFile) {
  TempDir dir;
  // A folder in the target's place makes the final rename fail.
  const fs::path target = dir.path() / "record.json";
  write_file(target / "inside.txt", "old");

  auto result = write_atomic(target, "new bytes");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full_text(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(target / "inside.txt"), "old");
  EXPECT_FALSE(fs::exists(dir.path() / "record.json.tmp"));

  // One left by an earlier version (or a kill between the steps) is replaced by the next write.
  fs::remove_all(target);
  write_file(dir.path() / "record.json.tmp", "left over");
  ASSERT_TRUE(write_atomic(target, "ok").ok());
  EXPECT_EQ(read_file(target), "ok");
  EXPECT_FALSE(fs::exists(dir.path() / "record.json.tmp"));
}

TEST(WriteAtomic, FailuresAreBareOsErrors) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  // The parent can't be created: a file stands in its way.
  auto no_parent = write_atomic(dir.path() / "file" / "sub" / "a.json", "x");
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error().full_text(), "Not a directory (os error 20)");
  EXPECT_EQ(no_parent.error().kind(), ErrorKind::Io);

  // The temporary file can't be created: a folder holds its name.
  const fs::path target = dir.path() / "b.json";
  write_file(target, "old");
  fs::create_directories(dir.path() / "b.json.tmp" / "x");
  auto no_tmp = write_atomic(target, "new");
  ASSERT_FALSE(no_tmp.ok());
  EXPECT_EQ(no_tmp.error().full_text(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(target), "old");
}

// Writes of one target share the temporary name; without serialisation one
// writer truncates the file another is about to rename, and renames fail or
// publish a mix of two payloads.
TEST(WriteAtomic, ConcurrentWritesOfOneTargetNeverMix) {
  TempDir dir;
  const fs::path target = dir.path() / "shared.json";
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  std::vector<std::string> payloads;
  for (int t = 0; t < kThreads; ++t) payloads.emplace_back(256 * 1024, static_cast<char>('a' + t));

  std::vector<int> failures(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Different spellings of the same file must share the lock too.
        const fs::path mine = t % 2 == 0 ? target : dir.path() / "." / "shared.json";
        for (int i = 0; i < kWrites; ++i) {
          if (!write_atomic(mine, payloads[static_cast<size_t>(t)]).ok()) ++failures[static_cast<size_t>(t)];
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << "thread " << t;
  const std::string final_bytes = read_file(target);
  ASSERT_EQ(final_bytes.size(), payloads[0].size());
  EXPECT_EQ(final_bytes, std::string(final_bytes.size(), final_bytes[0]));
  EXPECT_FALSE(fs::exists(dir.path() / "shared.json.tmp"));
}

// The time of the file's write, chosen by the test: the step before the
// rename sets it on the temporary file.
timespec written_at{};
void take_written_at(const fs::path& target) {
  fs::path tmp = target;
  tmp += ".tmp";
  const timespec times[2] = {{0, UTIME_OMIT}, written_at};
  (void)::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
}

std::int64_t mtime_ms(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

TEST(WriteAtomic, WrittenBeforeTheTickAFileShowsATimeBeforeTheMillisecondOfItsWrite) {
  struct Case {
    const char* name;
    long nanoseconds;  // past the second of the write
  };
  const Case cases[] = {
      {"on a millisecond", 250'000'000},
      {"within a millisecond", 250'400'000},
      {"the first millisecond of a second", 700},
  };
  TempDir dir;
  set_write_step_hook(&take_written_at);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    written_at = {1'800'000'000, c.nanoseconds};
    const std::int64_t write_ms = 1'800'000'000'000 + c.nanoseconds / 1'000'000;
    const fs::path path = dir.path() / "file.json";
    {
      const WrittenBeforeTheTick before;
      ASSERT_TRUE(write_atomic(path, "pulled").ok());
    }
    EXPECT_EQ(mtime_ms(path), write_ms - 1);
    // A later write in the same tick shows a later time.
    ASSERT_TRUE(write_atomic(path, "edited").ok());
    EXPECT_EQ(mtime_ms(path), write_ms);
  }
  set_write_step_hook(nullptr);
}

TEST(PrivateFiles, FoldersAre0700AndFiles0600WhateverTheUmaskAndWhatWasThere) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(fmt::format("umask {:04o}", mask));
    TempDir dir;
    // Left by an earlier version: a record and a temporary file open to all.
    write_file(dir.path() / "old.json", "old");
    write_file(dir.path() / "cache.bin", "old");
    fs::permissions(dir.path() / "old.json", fs::perms(0644));
    fs::permissions(dir.path() / "cache.bin", fs::perms(0644));
    write_file(dir.path() / "kept" / "x", "");
    fs::permissions(dir.path() / "kept", fs::perms(0755));

    const mode_t before = ::umask(mask);
    const bool written = write_atomic(dir.path() / "a" / "b" / "new.json", "new").ok() &&
                         write_atomic(dir.path() / "old.json", "new").ok();
    const int made = open_private_file(dir.path() / "made.bin", O_EXCL);
    const int reopened = open_private_file(dir.path() / "cache.bin", O_TRUNC);
    const bool dirs = create_private_dirs(dir.path() / "kept" / "sub").ok();
    ::umask(before);

    ASSERT_TRUE(written && dirs);
    ASSERT_GE(made, 0);
    ASSERT_GE(reopened, 0);
    ::close(made);
    ::close(reopened);
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b" / "new.json"), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "old.json"), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "made.bin"), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "cache.bin"), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "kept" / "sub"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "kept"), 0755u) << "a folder already there is left as it is";
  }
}

// What stood at a name before a write, and what must be left of it.
struct Planted {
  const char* name;
  std::function<void(const fs::path& at, const fs::path& victim)> plant;
};

const Planted PLANTED_AT_THE_TEMPORARY_NAME[] = {
    {"a link to another file", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
    {"a link to nowhere", [](const fs::path& at, const fs::path&) { fs::create_symlink("missing", at); }},
    {"a second name of another file", [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }},
};

TEST(WriteAtomic, NeverWritesThroughWhatStandsAtTheTemporaryName) {
  for (const Planted& p : PLANTED_AT_THE_TEMPORARY_NAME) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    const fs::path victim = dir.path() / "victim";
    write_file(victim, "victim's bytes");
    fs::permissions(victim, fs::perms(0644));
    const fs::path target = dir.path() / "record.json";
    p.plant(fs::path(target.string() + ".tmp"), victim);

    ASSERT_TRUE(write_atomic(target, "new").ok());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_file(victim), "victim's bytes");
    EXPECT_EQ(mode_of(victim), 0644u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(target.string() + ".tmp"))));
  }
}

// The user's own link (another disk, their dotfiles) is written through, the
// file it leads to replaced in its own folder; nothing else at the name is.
TEST(WriteAtomic, WritesThroughTheUsersOwnLinkToTheirFileAndNeverThroughAnothers) {
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path open_folder = dir.path() / "open", disk = dir.path() / "disk";
  fs::create_directories(open_folder);
  fs::permissions(open_folder, fs::perms(0777));
  fs::create_directories(disk);
  const fs::path theirs = open_folder / "theirs.json";
  ASSERT_EQ(testing::run_as_other_user([&] {
              const int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
              return fd >= 0 && ::write(fd, "deles", 5) == 5 ? 0 : 1;
            }),
            0);
  // A folder of another user's that holds a file of the user's: they can
  // swap the folder for a link to any folder of the user's at any time.
  const fs::path their_folder = open_folder / "their-folder", mine_in_theirs = their_folder / "mine.json";
  ASSERT_EQ(testing::run_as_other_user([&] { return ::mkdir(their_folder.c_str(), 0777) == 0 ? 0 : 1; }), 0);
  write_file(mine_in_theirs, "meu, na pasta deles");
  const auto link_to = [](fs::path target) {
    return [target](const fs::path& at) { return ::symlink(target.c_str(), at.c_str()); };
  };
  enum class Who { User, Other };
  enum class Outcome { Through, Replaced, Fails };
  struct Case {
    const char* name;
    Who who;
    std::function<int(const fs::path& at, const fs::path& mine)> plant;  // 0 when planted
    Outcome outcome;
  };
  const Case cases[] = {
      {"the user's link to their file", Who::User, [&](auto& at, auto& mine) { return link_to(mine)(at); },
       Outcome::Through},
      {"the user's relative link to their file", Who::User,
       [&](auto& at, auto& mine) { return link_to(fs::relative(mine, at.parent_path()))(at); }, Outcome::Through},
      {"a chain of the user's links", Who::User,
       [&](auto& at, auto& mine) {
         const fs::path hop = fs::path(at) += ".hop";
         return link_to(mine)(hop) == 0 ? link_to(hop)(at) : 1;
       },
       Outcome::Through},
      {"the user's link to where no file is yet", Who::User,
       [&](auto& at, auto& mine) { return ::unlink(mine.c_str()) == 0 ? link_to(mine)(at) : 1; }, Outcome::Through},
      {"the user's link into a folder that is not there", Who::User,
       [&](auto& at, auto&) { return link_to(dir.path() / "unmounted" / "x.json")(at); }, Outcome::Fails},
      {"another user's link to the user's file", Who::Other, [&](auto& at, auto& mine) { return link_to(mine)(at); },
       Outcome::Replaced},
      {"the user's link through another user's link", Who::User,
       [&](auto& at, auto& mine) {
         const fs::path hop = fs::path(at) += ".hop", target = mine;
         const int planted = testing::run_as_other_user([&] { return ::symlink(target.c_str(), hop.c_str()); });
         return planted == 0 ? link_to(hop)(at) : 1;
       },
       Outcome::Replaced},
      {"the user's link to another user's file", Who::User, [&](auto& at, auto&) { return link_to(theirs)(at); },
       Outcome::Replaced},
      {"the user's link to their file in another user's folder", Who::User,
       [&](auto& at, auto&) { return link_to(mine_in_theirs)(at); }, Outcome::Replaced},
      {"the user's link through their own link into another user's folder", Who::User,
       [&](auto& at, auto&) {
         const fs::path hop = fs::path(at) += ".hop";
         return link_to(their_folder)(hop) == 0 ? link_to(hop / "mine.json")(at) : 1;
       },
       Outcome::Replaced},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "settings" + std::to_string(++n) + ".json";
    const fs::path at = open_folder / name, mine = disk / name;
    write_file(mine, "antes");
    fs::permissions(mine, fs::perms(0600));
    if (c.who == Who::Other) {
      ASSERT_EQ(testing::run_as_other_user([&] { return c.plant(at, mine) == 0 ? 0 : 1; }), 0);
    } else {
      ASSERT_EQ(c.plant(at, mine), 0);
    }
    const std::string was = what_stands_at(at);
    auto written = write_atomic(at, "depois");
    switch (c.outcome) {
      case Outcome::Through:
        ASSERT_TRUE(written.ok()) << written.error().full_text();
        EXPECT_EQ(what_stands_at(at), was);
        EXPECT_EQ(read_file(mine), "depois");
        EXPECT_EQ(mode_of(mine), 0600u);
        EXPECT_EQ(read_text_file(at).value_or(""), "depois");
        break;
      case Outcome::Replaced:
        ASSERT_TRUE(written.ok()) << written.error().full_text();
        EXPECT_EQ(what_stands_at(at), "um arquivo");
        EXPECT_EQ(read_file(at), "depois");
        EXPECT_EQ(read_file(mine), "antes");
        break;
      case Outcome::Fails:
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().os_code(), ENOENT);
        EXPECT_EQ(what_stands_at(at), was);
        EXPECT_FALSE(fs::exists(dir.path() / "unmounted"));
        break;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(mine) += ".tmp")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(at) += ".tmp")));
  }
  EXPECT_EQ(read_file(theirs), "deles");
  EXPECT_EQ(read_file(mine_in_theirs), "meu, na pasta deles");
}

TEST(PrivateFiles, APrivateFileIsNeverOpenedThroughALink) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "victim's bytes");
  fs::permissions(victim, fs::perms(0644));
  fs::create_symlink(victim, dir.path() / "cache.bin");
  EXPECT_LT(open_private_file(dir.path() / "cache.bin", O_TRUNC), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(read_file(victim), "victim's bytes");
  EXPECT_EQ(mode_of(victim), 0644u);
}

// A folder the program keeps beside the data folder: made private, or
// narrowed when an earlier version left it open; never one of another user.
TEST(PrivateFiles, MakePrivateDirMakesOrNarrowsOnlyTheUsersOwnFolders) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;  // null: nothing there
    unsigned taken;
    std::optional<unsigned> narrowed;  // what make_private_dir answers
    unsigned after;
  };
  const auto folder = [](unsigned mode) {
    return [mode](const fs::path& at) {
      fs::create_directories(at);
      fs::permissions(at, fs::perms(mode));
    };
  };
  const Case cases[] = {
      {"missing, with its parents", nullptr, 077, std::nullopt, 0700},
      {"left open to all", folder(0777), 077, 0777u, 0700},
      {"readable by others", folder(0755), 077, 0755u, 0700},
      {"private already", folder(0700), 077, std::nullopt, 0700},
      {"shared, left open to all", folder(0777), 022, 0777u, 0755},
      {"shared, readable by others", folder(0755), 022, std::nullopt, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = dir.path() / c.name / "sub";
    if (c.before) c.before(at);
    const mode_t before = ::umask(0);
    auto made = make_private_dir(at, c.taken);
    ::umask(before);
    ASSERT_TRUE(made.ok()) << made.error().full_text();
    EXPECT_EQ(*made, c.narrowed);
    EXPECT_EQ(mode_of(at), c.after);
    if (!c.before) {
      EXPECT_EQ(mode_of(at.parent_path()), 0700u);
    }
  }

  write_file(dir.path() / "file", "");
  EXPECT_EQ(make_private_dir(dir.path() / "file").error().full_text(), "Not a directory (os error 20)");
  if (::geteuid() != 0) return;
  // Another user's folder is theirs: neither narrowed nor used.
  const fs::path theirs = dir.path() / "theirs";
  fs::create_directories(theirs);
  fs::permissions(theirs, fs::perms(0777));
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(make_private_dir(theirs).error().full_text(), "Operation not permitted (os error 1)");
  EXPECT_EQ(mode_of(theirs), 0777u);
}

// Another user who could write in the folder that holds one of the program's
// folders puts a link in its place, aimed at what the user has: their home,
// a shared folder outside it, one of their private files, nowhere. The link
// is never followed (everything it points at keeps its mode); the program's
// folder is either refused (make_private_dir) or set aside and made anew
// (make_own_dir).
TEST(PrivateFiles, APlantedLinkIsNeverFollowedWhereAFolderOfOursShouldBe) {
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path home = dir.path() / "home", shared = dir.path() / "shared", secret = home / ".secret";
  fs::create_directories(home);
  fs::permissions(home, fs::perms(0755));
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(01777));
  write_file(secret, "só do dono");
  fs::permissions(secret, fs::perms(0600));
  const fs::path open_parent = home / ".cache";  // left open to all
  fs::create_directories(open_parent);
  fs::permissions(open_parent, fs::perms(0777));

  struct Case {
    const char* name;
    fs::path target;
  };
  const Case cases[] = {
      {"to-home", home}, {"to-shared", shared}, {"to-secret", secret}, {"to-nowhere", dir.path() / "nowhere"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = open_parent / c.name;
    ASSERT_EQ(testing::run_as_other_user([&] { return ::symlink(c.target.c_str(), at.c_str()) == 0 ? 0 : 1; }), 0);

    auto refused = make_private_dir(at);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().os_code(), ELOOP);
    EXPECT_TRUE(fs::is_symlink(at));

    LogCapture log;
    auto made = make_own_dir(at, "t");
    ASSERT_TRUE(made.ok()) << made.error().full_text();
    EXPECT_EQ(*made, std::nullopt);
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(fs::read_symlink(fs::path(at) += ".alheio"), c.target);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[t] " + at.string() + " era um link simbólico (para " +
                                                    c.target.string() + "); agora está em " + at.string() +
                                                    ".alheio, e uma pasta nova, só do dono, toma o lugar"});
    EXPECT_EQ(mode_of(home), 0755u);
    EXPECT_EQ(mode_of(shared), 01777u);
    EXPECT_EQ(mode_of(secret), 0600u);
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  }

  // Another user's folder: set aside too, as the first of two at one name.
  const fs::path theirs = open_parent / "theirs";
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(testing::run_as_other_user([&] { return ::mkdir(theirs.c_str(), 0777) == 0 ? 0 : 1; }), 0);
    LogCapture log;
    ASSERT_TRUE(make_own_dir(theirs, "t").ok());
    const std::string aside = theirs.string() + (round == 1 ? ".alheio" : ".alheio.2");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[t] " + theirs.string() +
                                                    " era uma pasta de outro usuário (uid 65534); agora está em " +
                                                    aside + ", e uma pasta nova, só do dono, toma o lugar"});
    struct stat st {};
    ASSERT_EQ(::stat(aside.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, testing::OTHER_UID);
    ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    if (round == 1) fs::remove(theirs);
  }
}

// A link is how a user keeps one of the program's folders on another disk:
// the user's own link to a folder of theirs is used where it stands; one that
// leads nowhere (a disk not mounted) is an error, left as it is; one that
// leads to what is not the user's folder is set aside like another user's.
TEST(PrivateFiles, TheUsersOwnLinkToAFolderOfTheirsIsUsed) {
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path elsewhere = dir.path() / "big-disk", theirs = dir.path() / "open" / "theirs";
  fs::create_directories(elsewhere);
  fs::create_directories(theirs.parent_path());
  fs::permissions(theirs.parent_path(), fs::perms(0777));
  fs::permissions(elsewhere, fs::perms(0755));
  write_file(elsewhere / "kept.json", "{}");
  ASSERT_EQ(testing::run_as_other_user([&] { return ::mkdir(theirs.c_str(), 0777) == 0 ? 0 : 1; }), 0);

  const fs::path to_mine = dir.path() / "recordings";
  fs::create_directory_symlink(elsewhere, to_mine);
  LogCapture log;
  auto made = make_own_dir(to_mine, "t");
  ASSERT_TRUE(made.ok()) << made.error().full_text();
  EXPECT_EQ(*made, std::optional<unsigned>(0755u));  // narrowed through the link, on the folder itself
  EXPECT_TRUE(fs::is_symlink(to_mine));
  EXPECT_EQ(mode_of(elsewhere), 0700u);
  EXPECT_EQ(read_file(to_mine / "kept.json"), "{}");
  EXPECT_TRUE(log.lines().empty());
  // Without the leave to follow, the same link is refused.
  EXPECT_EQ(make_private_dir(to_mine).error().os_code(), ELOOP);

  const fs::path to_nowhere = dir.path() / "notes";
  fs::create_directory_symlink(dir.path() / "unmounted", to_nowhere);
  auto nowhere = make_own_dir(to_nowhere, "t");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().os_code(), ENOENT);
  EXPECT_TRUE(fs::is_symlink(to_nowhere));
  EXPECT_FALSE(fs::exists(dir.path() / "unmounted"));

  const fs::path to_theirs = dir.path() / "transcripts";
  fs::create_directory_symlink(theirs, to_theirs);
  const mode_t their_mode = mode_of(theirs);
  ASSERT_TRUE(make_own_dir(to_theirs, "t").ok());
  EXPECT_EQ(fs::read_symlink(fs::path(to_theirs) += ".alheio"), theirs);
  struct stat st {};
  ASSERT_EQ(::lstat(to_theirs.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(mode_of(theirs), their_mode);
  EXPECT_EQ(take_set_aside_notes().back().aside, to_theirs.string() + ".alheio");
}

// Names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReplaceFilePrivately, WritesANewFileOfTheUsersAloneAndReplacesOnlyWhatTheRuleAllows) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& target, const fs::path& victim)> before;  // null: nothing there
    ReplaceRule rule;
    bool replaced;
  };
  const auto own_file = [](const fs::path& target, const fs::path&) {
    write_file(target, "old");
    fs::permissions(target, fs::perms(0666));
  };
  const auto link_to_victim = [](const fs::path& target, const fs::path& victim) { fs::create_symlink(victim, target); };
  const auto folder = [](const fs::path& target, const fs::path&) { fs::create_directories(target / "x"); };
  const Case cases[] = {
      {"a new name", nullptr, ReplaceRule::OwnFileOnly, true},
      {"an own file", own_file, ReplaceRule::OwnFileOnly, true},
      {"a link, own files only", link_to_victim, ReplaceRule::OwnFileOnly, false},
      {"a folder, own files only", folder, ReplaceRule::OwnFileOnly, false},
      {"a link, anything", link_to_victim, ReplaceRule::Anything, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path victim = dir.path() / "victim";
    write_file(victim, "victim's bytes");
    const fs::path target = dir.path() / "out.orla";
    if (c.before) c.before(target, victim);
    const auto names_before = names_in(dir.path());

    const mode_t before = ::umask(0);
    const Status written = replace_file_privately(target, "package", c.rule);
    ::umask(before);

    EXPECT_EQ(read_file(victim), "victim's bytes");
    if (c.replaced) {
      ASSERT_TRUE(written.ok()) << written.error().full_text();
      EXPECT_FALSE(fs::is_symlink(target));
      EXPECT_EQ(read_file(target), "package");
      EXPECT_EQ(mode_of(target), 0600u);
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.orla", "victim"}));
    } else {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().os_code(), EEXIST);
      // What was there is as it was, and nothing is left beside it.
      EXPECT_EQ(names_in(dir.path()), names_before);
      EXPECT_TRUE(fs::is_symlink(target) || fs::is_directory(target));
    }
  }

  TempDir dir;
  const Status no_folder = replace_file_privately(dir.path() / "missing" / "out.orla", "package");
  EXPECT_EQ(no_folder.error().full_text(), "No such file or directory (os error 2)");
}

TEST(ReadTextFile, ReadsUtf8AndRejectsEverythingElse) {
  TempDir dir;
  write_file(dir.path() / "ok.txt", "olá\nmundo");
  write_file(dir.path() / "latin1.txt", "ol\xe1");
  write_file(dir.path() / "empty.txt", "");
  fs::create_directories(dir.path() / "folder");
  struct Case {
    const char* name;
    const char* text;   // expected text, or null
    const char* error;  // expected error, or null
  };
  const Case cases[] = {
      {"ok.txt", "olá\nmundo", nullptr},
      {"empty.txt", "", nullptr},
      {"latin1.txt", nullptr, "stream did not contain valid UTF-8"},
      {"missing.txt", nullptr, "No such file or directory (os error 2)"},
      {"folder", nullptr, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto result = read_text_file(dir.path() / c.name);
    if (c.text != nullptr) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().full_text();
      EXPECT_EQ(*result, c.text);
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().full_text(), c.error);
    }
  }
}

// What another user, or the user by mistake, can leave at the name of a file
// the program reads: only a regular file of the user's is read, through the
// user's own link too; everything else is set aside without being opened for
// long (a FIFO never makes the read wait) or read (a device never fills
// memory), and the name then reads as missing.
TEST(ReadOwnFile, ReadsOnlyTheUsersOwnFilesAndSetsAsideAnythingElse) {
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path open_folder = dir.path() / "open";  // as a data folder an earlier version left open
  fs::create_directories(open_folder);
  fs::permissions(open_folder, fs::perms(0777));
  const fs::path mine = dir.path() / "mine.yaml", theirs = open_folder / "theirs.yaml";
  write_file(mine, "port: 1");
  fs::permissions(mine, fs::perms(0600));
  const fs::path their_folder = open_folder / "their-folder", mine_in_theirs = their_folder / "mine.yaml";
  ASSERT_EQ(testing::run_as_other_user([&] { return ::mkdir(their_folder.c_str(), 0777) == 0 ? 0 : 1; }), 0);
  write_file(mine_in_theirs, "port: 2");
  ASSERT_EQ(testing::run_as_other_user([&] {
              const int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
              return fd >= 0 && ::write(fd, "token: deles", 12) == 12 ? 0 : 1;
            }),
            0);

  enum class Who { User, Other };
  enum class Outcome { Read, SetAside, Missing, Folder };
  struct Case {
    const char* name;
    Who who;
    std::function<int(const fs::path&)> plant;  // 0 when planted
    Outcome outcome;
  };
  const auto fifo = [](const fs::path& at) { return ::mkfifo(at.c_str(), 0666); };
  const auto link_to = [](fs::path target) {
    return [target](const fs::path& at) { return ::symlink(target.c_str(), at.c_str()); };
  };
  const auto file = [](const fs::path& at) {
    const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    return fd >= 0 && ::write(fd, "x: 1", 4) == 4 && ::close(fd) == 0 ? 0 : 1;
  };
  const Case cases[] = {
      {"a FIFO of another user's", Who::Other, fifo, Outcome::SetAside},
      {"a FIFO of the user's", Who::User, fifo, Outcome::SetAside},
      {"another user's link to the user's file", Who::Other, link_to(mine), Outcome::SetAside},
      {"another user's link to /dev/zero", Who::Other, link_to("/dev/zero"), Outcome::SetAside},
      {"another user's file", Who::Other, file, Outcome::SetAside},
      {"another user's folder", Who::Other, [](const fs::path& at) { return ::mkdir(at.c_str(), 0777); },
       Outcome::SetAside},
      {"the user's link to /dev/zero", Who::User, link_to("/dev/zero"), Outcome::SetAside},
      {"the user's link to another user's file", Who::User, link_to(theirs), Outcome::SetAside},
      {"the user's link to their file in another user's folder", Who::User, link_to(mine_in_theirs),
       Outcome::SetAside},
      {"the user's link to the user's file", Who::User, link_to(mine), Outcome::Read},
      {"the user's link to nothing", Who::User, link_to(dir.path() / "nowhere"), Outcome::Missing},
      {"the user's folder", Who::User, [](const fs::path& at) { return ::mkdir(at.c_str(), 0700); },
       Outcome::Folder},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = open_folder / ("config" + std::to_string(++n) + ".yaml");
    if (c.who == Who::Other) {
      ASSERT_EQ(testing::run_as_other_user([&] { return c.plant(at) == 0 ? 0 : 1; }), 0);
    } else {
      ASSERT_EQ(c.plant(at), 0);
    }
    const std::string what = what_stands_at(at);

    LogCapture log;
    auto read = read_own_file(at, 1024, "t");
    switch (c.outcome) {
      case Outcome::Read:
        ASSERT_TRUE(read.ok()) << read.error().full_text();
        EXPECT_EQ(read->text, "port: 1");
        EXPECT_TRUE(log.lines().empty());
        break;
      case Outcome::SetAside: {
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().os_code(), ENOENT);
        const fs::path aside = fs::path(at) += ".alheio";
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[t] " + at.string() + " era " + what + "; agora está em " +
                                                        aside.string() + ", e não foi lido"});
        EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
        break;
      }
      case Outcome::Missing:
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().os_code(), ENOENT);
        EXPECT_TRUE(fs::is_symlink(at));
        EXPECT_TRUE(log.lines().empty());
        break;
      case Outcome::Folder:
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().os_code(), EISDIR);
        EXPECT_TRUE(fs::is_directory(at));
        EXPECT_TRUE(log.lines().empty());
        break;
    }
  }
  EXPECT_EQ(read_file(mine), "port: 1");
  EXPECT_EQ(read_file(theirs), "token: deles");
}

TEST(ReadOwnFile, ReadsNoMoreThanTheLimitAndStampsWhatItRead) {
  TempDir dir;
  const fs::path at = dir.path() / "settings.local.json";
  write_file(at, std::string(1024, 'a'));
  auto whole = read_own_file(at, 1024);
  ASSERT_TRUE(whole.ok()) << whole.error().full_text();
  EXPECT_EQ(whole->text.size(), 1024u);
  EXPECT_EQ(whole->stamp, *file_stamp(at));

  write_file(at, std::string(1025, 'a'));
  auto over = read_own_file(at, 1024);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().full_text(), "File too large (os error 27)");
  EXPECT_TRUE(fs::exists(at));  // the user's own file stays where it is
}

// Where the program makes a file of its own (the disk reserve, a cache), a
// FIFO makes the open neither wait nor write into it, and another user's
// file or link is never written through: each is set aside and a new file
// of the user's takes the name.
TEST(MakeOwnFile, SetsAsideWhatIsNotTheUsersOwnFileAndMakesANewOne) {
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0777));
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "do dono");
  struct Case {
    const char* name;
    std::function<int(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0666); }},
      {"a link", [&](const fs::path& at) { return ::symlink(victim.c_str(), at.c_str()); }},
      {"a file", [](const fs::path& at) {
         const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
         return fd >= 0 ? ::close(fd) : 1;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = dir.path() / (".reserva" + std::to_string(++n));
    ASSERT_EQ(testing::run_as_other_user([&] { return c.plant(at) == 0 ? 0 : 1; }), 0);
    LogCapture log;
    auto made = make_own_file(at, O_TRUNC, "t");
    ASSERT_TRUE(made.ok()) << made.error().full_text();
    ASSERT_EQ(::write(made->get(), "novo", 4), 4);
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("agora está em " + at.string() + ".alheio, e um arquivo novo"), std::string::npos);
    EXPECT_EQ(read_file(victim), "do dono");
  }
}

// The user's own link at a file's name, through their own link to one of two
// copies of a folder (a dotfiles switch), re-aimed at a step of a save: the
// file is renamed in the folder it was made in (never a file made in one
// copy under the name in the other), and a file read and then saved at one
// place is saved where it was read, so no change read from one copy lands
// over the other.
struct Reaim {
  fs::path link, a, b;
  int at_step = 0;
  int steps = 0;
};
Reaim REAIM;
void reaim_at_step(const fs::path&) {
  if (++REAIM.steps != REAIM.at_step) return;
  const fs::path fresh = fs::path(REAIM.link) += ".new";
  fs::create_directory_symlink(fs::read_symlink(REAIM.link) == REAIM.a ? REAIM.b : REAIM.a, fresh);
  fs::rename(fresh, REAIM.link);  // in one step, as `ln -sfn` does
}

TEST(WriteAtomic, ASaveThroughALinkReAimedMeanwhileStaysInTheFolderItWasMadeAndReadIn) {
  TempDir dir;
  const fs::path a = dir.path() / "dots-a", b = dir.path() / "dots-b", dots = dir.path() / "dots";
  const fs::path at = dir.path() / "notes" / "M.private.md";
  write_file(a / "M.md", "A");
  write_file(b / "M.md", "B");
  fs::create_directory_symlink(a, dots);
  fs::create_directories(at.parent_path());
  fs::create_symlink(dots / "M.md", at);
  const auto copy_of = [&](const fs::path& folder) { return read_file(folder / "M.md"); };
  struct Case {
    const char* name;
    int at_step;     // 1: before the temporary file is made; 2: before the rename
    bool read_first;  // a read at the same place before the save
  };
  const Case cases[] = {{"re-aimed before the rename", 2, false}, {"re-aimed between the read and the save", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path aimed = fs::read_symlink(dots), other = aimed == a ? b : a;
    const std::string other_before = copy_of(other);
    auto place = FilePlace::of(at);
    ASSERT_TRUE(place.ok()) << place.error().full_text();
    std::string text = "novo";
    if (c.read_first) {
      auto read = place->read();
      ASSERT_TRUE(read.ok()) << read.error().full_text();
      text = read->text + " +";
    }
    REAIM = {dots, a, b, c.at_step, 0};
    set_write_step_hook(&reaim_at_step);
    const Status written = place->write_atomic(text);
    set_write_step_hook(nullptr);
    ASSERT_TRUE(written.ok()) << written.error().full_text();
    EXPECT_NE(fs::read_symlink(dots), aimed);
    EXPECT_EQ(copy_of(aimed), text);
    EXPECT_EQ(copy_of(other), other_before);
    EXPECT_TRUE(fs::is_symlink(at));
    for (const fs::path& folder : {a, b}) EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "M.md.tmp"))) << folder;
  }
}

// Runs `body` on this thread without root's leave to read and enter any
// folder whatever its mode, as any other user runs (capabilities are the
// thread's own); false when it can't be had.
bool as_a_plain_user(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return true;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (::syscall(SYS_capget, &header, caps) != 0) return false;
  __user_cap_data_struct without[2] = {caps[0], caps[1]};
  without[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  if (::syscall(SYS_capset, &header, without) != 0) return false;
  body();
  (void)::syscall(SYS_capset, &header, caps);
  return true;
}

std::vector<std::pair<fs::path, bool>> FLUSH_REPORTS;
void note_flush(const fs::path& target, bool on_disk) { FLUSH_REPORTS.emplace_back(target, on_disk); }

// A folder the user may write in and enter but not list (0300), here reached
// through the user's own link: its entries cannot be flushed to disk after
// the rename, which has replaced the file all the same. The save counts as
// done (a caller takes an error for "nothing written"), with a line in the
// log; the file's own bytes were flushed before the rename, and a power cut
// may still take the rename back, as the power-cut hook is told.
TEST(WriteAtomic, AFolderThatCannotBeFlushedAfterTheRenameIsLoggedAndTheSaveCounts) {
  TempDir dir;
  const fs::path locked = dir.path() / "locked";
  write_file(locked / "settings.json", "antes");
  fs::create_directory_symlink(locked, dir.path() / "link");
  fs::permissions(locked, fs::perms(0300));
  struct Case {
    const char* name;
    fs::path at;
    fs::path shown;
  };
  const Case cases[] = {{"in the folder", locked / "settings.json", locked / "settings.json"},
                        {"through the user's own link", dir.path() / "settings.json", locked / "settings.json"}};
  fs::create_symlink(locked / "settings.json", dir.path() / "settings.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FLUSH_REPORTS.clear();
    set_unflushed_hook(&note_flush);
    Status written = Ok();
    const bool plain = as_a_plain_user([&] { written = write_atomic(c.at, c.name); });
    set_unflushed_hook(nullptr);
    if (!plain) GTEST_SKIP() << "this thread could not give up root's leave to read any folder";
    ASSERT_TRUE(written.ok()) << written.error().full_text();
    fs::permissions(locked, fs::perms(0700));
    EXPECT_EQ(read_file(locked / "settings.json"), c.name);
    EXPECT_FALSE(fs::exists(locked / "settings.json.tmp"));
    fs::permissions(locked, fs::perms(0300));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[orlavine] " + c.shown.string() +
                                                    " foi gravado, mas a pasta dele não pôde ser gravada no disco: "
                                                    "Permission denied (os error 13)"});
    EXPECT_EQ(FLUSH_REPORTS, (std::vector<std::pair<fs::path, bool>>{{c.shown, false}}));
  }
  fs::permissions(locked, fs::perms(0700));
}

// Lets go of the folders a test held, however it ends.
struct HeldForTheTest {
  ~HeldForTheTest() { let_go_of_held_folders(); }
};

// A data folder held for the run in a home others may write in: another user
// moves it away and puts a link of theirs to a folder of theirs in its
// place. Everything done through its path still reaches the folder that was
// held, nothing goes to theirs, and it is said once, in the log and to the
// window. A folder held inside it (notes) follows the user's own link put at
// its name in the held folder, which only the user can change.
TEST(HeldFolders, AHeldFolderIsUsedWhateverAnotherUserPutsAtItsPath) {
  if (!testing::can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  const HeldForTheTest held;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0777));
  const fs::path data = dir.path() / ".orlavine", notes = data / "notes", theirs = dir.path() / "theirs";
  const fs::path moved = dir.path() / ".orlavine.old";
  write_file(data / "config.yaml", "mcp: {}");
  write_file(notes / "A.json", "{}");
  ASSERT_EQ(testing::run_as_other_user([&] {
              const int fd = ::mkdir(theirs.c_str(), 0777) == 0 && ::mkdir((theirs / "notes").c_str(), 0777) == 0
                                 ? ::open((theirs / "notes" / "A.json").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666)
                                 : -1;
              return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
            }),
            0);
  ASSERT_TRUE(hold_folder(data).ok());
  ASSERT_TRUE(hold_folder(notes).ok());
  (void)take_set_aside_notes();
  ASSERT_EQ(testing::run_as_other_user([&] {
              return ::rename(data.c_str(), moved.c_str()) == 0 && ::symlink(theirs.c_str(), data.c_str()) == 0 ? 0
                                                                                                                : 1;
            }),
            0);

  LogCapture log;
  ASSERT_TRUE(write_atomic(data / "folders.json", "[]").ok());
  ASSERT_TRUE(write_atomic(notes / "B.json", "{}").ok());
  EXPECT_EQ(read_text_file(data / "config.yaml").value_or("?"), "mcp: {}");
  EXPECT_EQ(read_file(moved / "folders.json"), "[]");
  EXPECT_EQ(read_file(moved / "notes" / "B.json"), "{}");
  // What is removed and renamed is in the held folder too.
  ASSERT_TRUE(rename_file(notes / "B.json", notes / "B2.json").ok());
  EXPECT_EQ(remove_file(notes / "A.json").value_or(false), true);
  ASSERT_TRUE(set_modified_time(notes / "B2.json", 1'500).ok());
  EXPECT_EQ(mtime_ms(moved / "notes" / "B2.json"), 1'500);
  EXPECT_EQ(names_in(moved / "notes"), std::vector<std::string>{"B2.json"});
  EXPECT_EQ(names_in(theirs), std::vector<std::string>{"notes"});
  EXPECT_EQ(names_in(theirs / "notes"), std::vector<std::string>{"A.json"});
  EXPECT_EQ(folder_names(notes).value_or(std::vector<std::string>{"?"}), std::vector<std::string>{"B2.json"});
  auto listed = open_folder(notes);
  ASSERT_TRUE(listed.ok());
  struct stat st {}, was {};
  ASSERT_EQ(::fstat(listed->get(), &st), 0);
  ASSERT_EQ(::stat((moved / "notes").c_str(), &was), 0);
  EXPECT_EQ(st.st_ino, was.st_ino);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[orlavine] " + data.string() +
                             " não leva mais à pasta de dados que o Orlavine abriu ao iniciar (agora é um link simbólico "
                             "(para " + theirs.string() + ")); ele segue com ela (agora em " + moved.string() +
                             ") e nada grava no que está em " + data.string() + " agora"});
  const auto told = take_set_aside_notes();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].moved);
  EXPECT_EQ(told[0].path, data.string());
  EXPECT_EQ(told[0].aside, moved.string());

  // The user keeps their notes elsewhere now: their own link, in the held folder.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::rename(moved / "notes", moved / "notes.before");
  fs::create_directory_symlink(elsewhere, moved / "notes");
  ASSERT_TRUE(write_atomic(notes / "C.json", "{}").ok());
  EXPECT_EQ(read_file(elsewhere / "C.json"), "{}");
  EXPECT_EQ(names_in(theirs / "notes"), std::vector<std::string>{"A.json"});
}

}  // namespace
}  // namespace orlavine
