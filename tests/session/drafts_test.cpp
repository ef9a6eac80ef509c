#include "session/drafts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_home.h"

namespace orlavine::session {
namespace {

namespace fs = std::filesystem;
using orlavine::testing::read_file;

class DraftsTest : public orlavine::testing::TempHomeTest {
 protected:
  DraftsTest() {
    fs::create_directories(config_dir());
    forget_drafts_in_memory();
  }
  ~DraftsTest() override { forget_drafts_in_memory(); }
  static fs::path config_dir() { return drafts_path().parent_path(); }
  // What a new run of the program finds in the file.
  static Drafts next_run() {
    forget_drafts_in_memory();
    return load_drafts();
  }
  static struct stat stat_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
  }
  // Overwrites `count` bytes at `at` with zeros, as a write cut short leaves them.
  static void zero(std::size_t at, std::size_t count) {
    std::fstream file(drafts_path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file << std::string(count, '\0');
  }
};

TEST_F(DraftsTest, WhatIsKeptOutlivesTheProcessAndWhatIsTakenOutDoesNot) {
  EXPECT_TRUE(load_drafts().empty());
  ASSERT_TRUE(keep_draft("title/20250101-090000-000", "Planejamento anu").ok());
  ASSERT_TRUE(keep_draft("notes/20250101-090000-000", R"({"mine":"Lembrar \u00e9 \"isto\"\n"})").ok());
  ASSERT_TRUE(keep_draft("title/20250101-090000-000", "Planejamento anual").ok());
  ASSERT_TRUE(keep_draft("corrections", "{}").ok());
  ASSERT_TRUE(keep_draft("corrections", std::nullopt).ok());
  ASSERT_TRUE(keep_draft("never-kept", std::nullopt).ok());
  EXPECT_EQ(next_run(), (Drafts{{"notes/20250101-090000-000", R"({"mine":"Lembrar \u00e9 \"isto\"\n"})"},
                                {"title/20250101-090000-000", "Planejamento anual"}}));
}

// The room is taken while there is some: later writes need no more of the disk, so a disk
// that filled meanwhile does not keep the drafts out.
TEST_F(DraftsTest, TheFileIsMadeAtItsSizeAtTheFirstLookAndWritesWithinItTakeNoMoreOfTheDisk) {
  (void)load_drafts();
  const struct stat made = stat_of(drafts_path());
  EXPECT_EQ(made.st_size, static_cast<off_t>(2 * DRAFTS_SLOT_MIN));
  EXPECT_GE(made.st_blocks * 512, made.st_size);
  EXPECT_EQ(made.st_mode & 0777, 0600u);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(keep_draft("notes/x", std::string(static_cast<std::size_t>(i) * 1000, 'a')).ok());
  const struct stat after = stat_of(drafts_path());
  EXPECT_EQ(after.st_size, made.st_size);
  // Writing into the reserved room may cost the file system a block of its own bookkeeping (an extent
  // split once the first writes land), never the room for the text again.
  EXPECT_LE(after.st_blocks * 512, made.st_blocks * 512 + 4096);
  EXPECT_EQ(after.st_ino, made.st_ino);
}

TEST_F(DraftsTest, AWriteCutShortLeavesTheOneBeforeIt) {
  ASSERT_TRUE(keep_draft("title/a", "primeiro").ok());
  ASSERT_TRUE(keep_draft("title/a", "segundo").ok());
  const std::string whole = read_file(drafts_path());
  // The newest is in one of the two slots; cut its payload short there.
  const std::size_t newest = whole.find("segundo");
  ASSERT_NE(newest, std::string::npos);
  zero(newest + 3, 4);
  EXPECT_EQ(next_run(), (Drafts{{"title/a", "primeiro"}}));
  // The next write goes where the damaged one was, and is read from then on.
  ASSERT_TRUE(keep_draft("title/a", "terceiro").ok());
  EXPECT_EQ(next_run(), (Drafts{{"title/a", "terceiro"}}));
}

TEST_F(DraftsTest, AFileThatDoesNotReadIsNoDraftsAndIsMadeAnew) {
  for (const std::string& bytes : {std::string(), std::string("not drafts"), std::string(3 * DRAFTS_SLOT_MIN + 1, 'x')}) {
    fs::remove(drafts_path());
    orlavine::testing::write_file(drafts_path(), bytes);
    EXPECT_TRUE(next_run().empty()) << bytes.size();
    ASSERT_TRUE(keep_draft("title/a", "novo").ok());
    EXPECT_EQ(next_run(), (Drafts{{"title/a", "novo"}})) << bytes.size();
  }
}

TEST_F(DraftsTest, DraftsLargerThanASlotGrowTheFileAndTheEarlierOnesStay) {
  ASSERT_TRUE(keep_draft("title/a", "curto").ok());
  const std::string long_notes(3 * DRAFTS_SLOT_MIN, 'n');
  ASSERT_TRUE(keep_draft("notes/a", long_notes).ok());
  EXPECT_GE(stat_of(drafts_path()).st_size, static_cast<off_t>(2 * 3 * DRAFTS_SLOT_MIN));
  EXPECT_EQ(next_run(), (Drafts{{"notes/a", long_notes}, {"title/a", "curto"}}));
  // Written again after the growth, into both slots in turn.
  ASSERT_TRUE(keep_draft("title/a", "outro").ok());
  ASSERT_TRUE(keep_draft("title/a", "mais um").ok());
  EXPECT_EQ(next_run(), (Drafts{{"notes/a", long_notes}, {"title/a", "mais um"}}));
  EXPECT_FALSE(keep_draft("notes/b", std::string(DRAFTS_MAX_BYTES, 'x')).ok());
}

}  // namespace
}  // namespace orlavine::session
