// The simulation's disk (sim_disk.h) hears the calls the program makes, by
// path and by name in a folder held open (as core/fs writes): what a power cut
// leaves follows from what was flushed, and a stopped process makes no call.
#include "sync/sim_disk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "support/temp_home.h"

namespace orlavine::sync::testing {
namespace {

namespace fs = std::filesystem;
using orlavine::testing::read_file;
using orlavine::testing::TempDir;
using orlavine::testing::write_file;

void put(int fd, std::string_view bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A file replaced through a temporary sibling: the rename lasts once the
// folder is flushed, the bytes once the file is (a new file's bytes not on
// disk are none).
TEST(SimDisk, AReplacedFileLastsAsFarAsItWasFlushed) {
  struct Case {
    const char* what;
    bool in_held_folder;  // openat, renameat and the folder's fsync on its descriptor
    bool file_flushed;
    bool folder_flushed;
    const char* left;
    bool held_from_before = false;  // the folder opened before the disk started
  };
  const Case cases[] = {
      {"by path, nothing flushed", false, false, false, "old"},
      {"by path, the file flushed", false, true, false, "old"},
      {"by path, the file and its folder flushed", false, true, true, "new"},
      {"in a held folder, the file flushed", true, true, false, "old"},
      {"in a held folder, the file and the folder flushed", true, true, true, "new"},
      {"in a held folder, only the folder flushed", true, false, true, ""},
      {"in a folder held from before, both flushed", true, true, true, "new", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const fs::path dir = home.path() / "d";
    fs::create_directory(dir);
    write_file(dir / "f", "old");
    Fd held(c.held_from_before ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    {
      SimDisk disk({home.path()});
      Fd folder(c.held_from_before ? held.release() : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      Fd file(c.in_held_folder ? ::openat(folder.get(), "f.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                               : ::open((dir / "f.tmp").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      put(file.get(), "new");
      if (c.file_flushed) {
        ASSERT_EQ(::fsync(file.get()), 0);
      }
      file.close();
      ASSERT_EQ(c.in_held_folder ? ::renameat(folder.get(), "f.tmp", folder.get(), "f")
                                 : ::rename((dir / "f.tmp").c_str(), (dir / "f").c_str()),
                0);
      if (c.folder_flushed) {
        ASSERT_EQ(::fsync(folder.get()), 0);
      }
      (void)disk.cut(0, 0, SimDisk::Takes::Everything);
    }
    EXPECT_EQ(read_file(dir / "f"), c.left);
  }
}

TEST(SimDisk, ARemovalLastsOnceItsFolderIsFlushed) {
  for (const bool flushed : {false, true}) {
    SCOPED_TRACE(flushed);
    TempDir home;
    write_file(home.path() / "f", "kept");
    {
      SimDisk disk({home.path()});
      Fd folder(::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(::unlinkat(folder.get(), "f", 0), 0);
      if (flushed) {
        ASSERT_EQ(::fsync(folder.get()), 0);
      }
      const DiskLoss loss = disk.cut(0, 0, SimDisk::Takes::Everything);
      EXPECT_EQ(loss.unlinks, flushed ? 0 : 1);
    }
    EXPECT_EQ(fs::exists(home.path() / "f"), !flushed);
  }
}

// As a journal is appended to: whatever a cut draws, the bytes flushed
// stay, and of those after them some or none, cut short or padded with
// zeros; sync_file_range flushes nothing.
TEST(SimDisk, BytesAppendedAfterAFlushKeepTheFlushedOnes) {
  const std::string flushed = "one\n";
  const std::string after = "two\n";
  bool shorter = false;
  for (std::uint64_t draw = 0; draw < 64; ++draw) {
    TempDir home;
    {
      SimDisk disk({home.path()});
      disk.settle();
      Fd file(::open((home.path() / "j").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
      put(file.get(), flushed);
      ASSERT_EQ(::fdatasync(file.get()), 0);
      Fd folder(::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(::fsync(folder.get()), 0);
      put(file.get(), after);
      ASSERT_EQ(::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE), 0);
      (void)disk.cut(0, draw);
    }
    const std::string left = read_file(home.path() / "j");
    ASSERT_TRUE(left.starts_with(flushed)) << draw;
    ASSERT_LE(left.size(), flushed.size() + after.size()) << draw;
    const std::string tail = left.substr(flushed.size());
    const std::size_t bytes = tail.find('\0') == std::string::npos ? tail.size() : tail.find('\0');
    EXPECT_EQ(tail.substr(0, bytes), after.substr(0, bytes)) << draw;
    shorter = shorter || left.size() < flushed.size() + after.size();
  }
  EXPECT_TRUE(shorter);
}

// A process stopped at its third call that changes the disk: that call and
// every later one fail, and the play hears of it once.
TEST(SimDisk, AStoppedProcessMakesNoFurtherCall) {
  TempDir home;
  SimDisk disk({home.path()});
  int deaths = 0;
  disk.on_death([&] { ++deaths; });
  disk.arm(0, 3);
  const fs::path path = home.path() / "f";
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(file.get(), 0);
  put(file.get(), "x");
  EXPECT_EQ(::fsync(file.get()), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(::rename(path.c_str(), (home.path() / "g").c_str()), -1);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(disk.dead());
  EXPECT_EQ(disk.death_path(), path.string());
  EXPECT_EQ(deaths, 1);
  disk.revive();
  EXPECT_EQ(::rename(path.c_str(), (home.path() / "g").c_str()), 0);
}

}  // namespace
}  // namespace orlavine::sync::testing
