// The append-only log of a derived file: what a kill or a power cut leaves at
// its end is never believed, what came before stays, and the next append
// writes over the cut.
#include "core/record_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file_version.h"
#include "support/temp_home.h"

namespace orlavine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "TESTLOG1";
constexpr std::string_view kArea = "test";

std::vector<std::string> read_records(const fs::path& path) {
  const auto log = read_record_log(path, kMagic, 1 << 20, kArea);
  return log ? log->records : std::vector<std::string>{"<none>"};
}

TEST(RecordLogTest, ACutOrChangedEndIsNeverBelievedAndTheNextAppendWritesOverIt) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "log";
  const std::vector<std::string> three = {"um", std::string(300, 'x'), ""};
  ASSERT_TRUE(append_record_log(path, kMagic, {three[0]}, kArea).ok());
  ASSERT_TRUE(append_record_log(path, kMagic, {three[1], three[2]}, kArea).ok());
  const std::string whole = testing::read_file(path);
  ASSERT_EQ(read_records(path), three);

  // Every length a cut can leave: the records wholly within it, no others.
  const std::size_t ends[] = {kMagic.size() + 20 + 2, kMagic.size() + 20 + 2 + 20 + 300, whole.size()};
  for (std::size_t length = kMagic.size(); length <= whole.size(); ++length) {
    testing::write_file(path, whole.substr(0, length));
    const auto log = read_record_log(path, kMagic, 1 << 20, kArea);
    ASSERT_TRUE(log.has_value()) << length;
    const auto n = static_cast<std::size_t>(std::upper_bound(std::begin(ends), std::end(ends), length) - std::begin(ends));
    EXPECT_EQ(log->records, std::vector<std::string>(three.begin(), three.begin() + static_cast<std::ptrdiff_t>(n)))
        << length;
    EXPECT_EQ(log->cut, length != kMagic.size() && std::find(std::begin(ends), std::end(ends), length) == std::end(ends))
        << length;
  }

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> records;
  };
  std::string changed = whole;
  changed[ends[0] + 20 + 150] ^= 0x01;  // inside the second record
  std::string long_length = whole.substr(0, ends[0]) + std::string("\xff\xff\x00\x00", 4) + std::string(16, 'h');
  const Case cases[] = {
      {"zeros after", whole + std::string(64, '\0'), three},
      {"a byte of the second changed", changed, {three[0]}},
      {"a length past the end", long_length, {three[0]}},
      {"another magic", "OTHERLOG" + whole.substr(kMagic.size()), {"<none>"}},
      {"nothing", "", {"<none>"}},
  };
  for (const Case& c : cases) {
    testing::write_file(path, c.bytes);
    EXPECT_EQ(read_records(path), c.records) << c.what;
    // The next record follows the whole ones (a new log where there was none of this kind).
    ASSERT_TRUE(append_record_log(path, kMagic, {"depois"}, kArea).ok()) << c.what;
    std::vector<std::string> expected = c.records == std::vector<std::string>{"<none>"} ? std::vector<std::string>{}
                                                                                         : c.records;
    expected.push_back("depois");
    EXPECT_EQ(read_records(path), expected) << c.what;
  }

  // Written anew with some of its records: only those.
  ASSERT_TRUE(write_record_log(path, kMagic, {three[1]}).ok());
  EXPECT_EQ(read_records(path), std::vector<std::string>{three[1]});
}

TEST(FileVersionTest, TheStampTellsTheSameFileTheSizeWhetherToReadAndTheBytesTellACopy) {
  const FileVersion kept{FileStamp{1, 2, 5, 100, 200}, version_hash("ab cd")};
  struct Case {
    FileStamp now;
    VersionMatch match;
  };
  const Case cases[] = {
      {{1, 2, 5, 100, 200}, VersionMatch::Same},
      {{9, 8, 5, 100, 700}, VersionMatch::ReadToTell},  // cp -a: another device, inode and change time
      {{1, 2, 5, 100, 300}, VersionMatch::ReadToTell},  // changed in place, size and time put back
      {{1, 2, 6, 100, 300}, VersionMatch::Changed},
  };
  for (const Case& c : cases) EXPECT_EQ(match_version(kept, c.now), c.match) << c.now.changed_ns;
  EXPECT_TRUE(holds_version_bytes(kept, "ab cd"));
  EXPECT_FALSE(holds_version_bytes(kept, "ab ce"));
  // A version an earlier build kept with the SHA-256 half holds no bytes: its entry is made again.
  EXPECT_FALSE(holds_version_bytes(FileVersion{kept.stamp, content_hash("ab cd")}, "ab cd"));

  std::string bytes;
  append_file_version(bytes, kept);
  ASSERT_EQ(bytes.size(), FILE_VERSION_SIZE);
  EXPECT_EQ(read_file_version(bytes), kept);
  EXPECT_FALSE(read_file_version(bytes.substr(1)).has_value());
}

}  // namespace
}  // namespace orlavine
