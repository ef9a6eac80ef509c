#include "core/file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/fs.h"
#include "support/temp_home.h"

namespace orlavine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// The cache under test derives the text itself and counts its reads.
struct Counted {
  int reads = 0;
  std::function<std::string(std::string_view)> derive() {
    return [this](std::string_view text) {
      ++reads;
      return std::string(text);
    };
  }
};

void set_modified(const fs::path& path, std::int64_t ns) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ReadStampedTextFile, GivesTheTextReadTextFileGivesAndTheFilesStamp) {
  TempDir dir;
  const std::size_t sizes[] = {0, 1, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, 300'000};
  for (std::size_t size : sizes) {
    const fs::path path = dir.path() / ("f" + std::to_string(size));
    std::string bytes(size, 'a');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    write_file(path, bytes);
    auto read = read_stamped_text_file(path);
    ASSERT_TRUE(read.ok()) << size;
    EXPECT_EQ(read->text, bytes) << size;
    EXPECT_EQ(read->text, *read_text_file(path)) << size;
    EXPECT_EQ(read->stamp, *file_stamp(path)) << size;
    EXPECT_EQ(read->stamp.size, static_cast<std::int64_t>(size));
  }

  write_file(dir.path() / "bad", "ok \xC3");
  EXPECT_EQ(read_stamped_text_file(dir.path() / "bad").error().full_text(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_stamped_text_file(dir.path() / "missing").error().full_text(), "No such file or directory (os error 2)");
  EXPECT_EQ(file_stamp(dir.path() / "missing"), std::nullopt);
}

TEST(FileSettled, OnlyAChangeOlderThanTheSettleTimeBeforeTheRead) {
  const auto read_at = std::chrono::system_clock::time_point(100s);
  const std::int64_t s = 1'000'000'000;
  struct Case {
    std::int64_t changed_ns;
    bool settled;
  };
  const Case cases[] = {{97 * s - 1, true}, {97 * s, false}, {99 * s, false}, {100 * s, false}, {200 * s, false}};
  for (const auto& c : cases) EXPECT_EQ(file_settled(c.changed_ns, read_at, 3s), c.settled) << c.changed_ns;
}

// Each way a file can change shows at the next get, even when it keeps its
// size and changes within the same second; an unchanged file is not read again.
TEST(FileCache, KeepsAValueUntilTheFileChanges) {
  TempDir dir;
  const fs::path path = dir.path() / "t.json";
  Counted counted;
  FileCache<std::string> cache(16, 0s);  // every file counts as settled
  write_file(path, "Ana");
  EXPECT_EQ(cache.get(path, counted.derive()), "Ana");
  EXPECT_EQ(cache.get(path, counted.derive()), "Ana");
  EXPECT_EQ(counted.reads, 1);

  struct Change {
    const char* what;
    std::function<void()> apply;
    std::optional<std::string> expected;
  };
  const Change changes[] = {
      {"replaced through rename, same size, same second", [&] { ASSERT_TRUE(write_atomic(path, "Bia").ok()); }, "Bia"},
      {"written in place, longer", [&] { write_file(path, "Carla"); }, "Carla"},
      {"written in place, shorter", [&] { write_file(path, "Di"); }, "Di"},
      {"modification time moved, same bytes", [&] { set_modified(path, 1'000'000'000); }, "Di"},
      {"removed", [&] { fs::remove(path); }, std::nullopt},
      {"written again after removal", [&] { ASSERT_TRUE(write_atomic(path, "Eva").ok()); }, "Eva"},
  };
  for (const auto& change : changes) {
    change.apply();
    const int before = counted.reads;
    EXPECT_EQ(cache.get(path, counted.derive()), change.expected) << change.what;
    if (change.expected) {
      EXPECT_EQ(counted.reads, before + 1) << change.what;
      EXPECT_EQ(cache.get(path, counted.derive()), change.expected) << change.what;
      EXPECT_EQ(counted.reads, before + 1) << change.what;
    }
  }
}

// A file that changed just now could change again with the same stamp, so it
// is read every time; this holds even for a rewrite in place that keeps the
// size and puts the old modification time back.
TEST(FileCache, AFileYoungerThanTheSettleTimeIsReadEveryTime) {
  TempDir dir;
  const fs::path path = dir.path() / "t.json";
  Counted counted;
  FileCache<std::string> cache;
  write_file(path, "Ana");
  const std::int64_t modified = file_stamp(path)->modified_ns;
  EXPECT_EQ(cache.get(path, counted.derive()), "Ana");
  write_file(path, "Bia");
  set_modified(path, modified);
  EXPECT_EQ(cache.get(path, counted.derive()), "Bia");
  EXPECT_EQ(counted.reads, 2);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(FileCache, StaysWithinItsCapacity) {
  TempDir dir;
  Counted counted;
  FileCache<std::string> cache(2, 0s);
  for (int round = 0; round < 2; ++round) {
    for (const char* name : {"a", "b", "c"}) {
      write_file(dir.path() / name, name);
      EXPECT_EQ(cache.get(dir.path() / name, counted.derive()), name);
      EXPECT_LE(cache.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace orlavine

namespace orlavine {
namespace {

// More files than the bound, walked again and again as a listing walks the
// library: each later walk reads again only the files beyond the bound, not
// the ones it is about to need that a new entry pushed out.
TEST(FileCache, AWalkOverMoreFilesThanItsBoundReadsOnlyThoseBeyondIt) {
  TempDir dir;
  Counted counted;
  constexpr int kFiles = 40;
  constexpr std::size_t kBound = 16;
  FileCache<std::string> cache(kBound, 0s);
  for (int i = 0; i < kFiles; ++i) write_file(dir.path() / std::to_string(i), std::to_string(i));
  for (int walk = 0; walk < 3; ++walk) {
    const int before = counted.reads;
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(cache.get(dir.path() / std::to_string(i), counted.derive()), std::to_string(i));
    EXPECT_EQ(counted.reads - before, walk == 0 ? kFiles : kFiles - static_cast<int>(kBound)) << "walk " << walk;
    EXPECT_EQ(cache.size(), kBound);
  }
}

}  // namespace
}  // namespace orlavine
