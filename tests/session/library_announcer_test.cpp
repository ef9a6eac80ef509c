#include "session/library_announcer.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/paths.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace orlavine::session {
namespace {

using namespace std::chrono_literals;
using orlavine::testing::eventually;
using orlavine::testing::write_file;
namespace fs = std::filesystem;

constexpr auto GATHER = 200ms;

// "session:changed A", "session:changed null", "folders:update null".
class Heard {
 public:
  void add(const std::string& event, const Json& payload) {
    std::lock_guard lock(mutex_);
    lines_.push_back(event + " " + (payload.is_string() ? payload.get<std::string>() : payload.dump()));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class LibraryAnnouncerTest : public orlavine::testing::TempHomeTest {
 protected:
  LibraryAnnouncerTest() {
    fs::create_directories(config::notes_dir());
    fs::create_directories(config::transcripts_dir());
    // Meetings there before the watch starts.
    write_file(notes("20250101-090000.json"), "{}");
    write_file(notes("20250101-100000.json"), "{}");
  }

  void start(std::size_t relist_over = 50, std::chrono::milliseconds hold_limit = 30s) {
    announcer_.emplace([this](const std::string& event, const Json& payload) { heard_.add(event, payload); }, clock_,
                       LibraryAnnouncer::Options{GATHER, relist_over, 1000ms, hold_limit});
  }

  // Lets the gathering that the changes made so far began run out, and waits
  // for its batch to be through.
  void gathered() {
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    const std::uint64_t sent = announcer_->batches_sent();
    clock_.advance(GATHER);
    ASSERT_TRUE(eventually([&] { return announcer_->batches_sent() > sent; }));
  }

  static fs::path notes(const std::string& name) { return config::notes_dir() / name; }
  // Written the way the program writes: a temporary file renamed into place,
  // so the watch sees one change of the name.
  static void put(const fs::path& path, std::string_view text) {
    write_file(path.string() + ".tmp", text);
    fs::rename(path.string() + ".tmp", path);
  }
  static fs::path transcripts(const std::string& name) { return config::transcripts_dir() / name; }

  // Lets the gathering that the changes made so far began run out, then
  // changes one more meeting and waits for it: everything heard before that
  // last line is all that the changes gave.
  std::vector<std::string> announced_after_changes() {
    EXPECT_TRUE(clock_.wait_for_sleepers(1));
    const std::uint64_t sent = announcer_->batches_sent();
    clock_.advance(GATHER);
    static int sentinel = 0;
    const std::string id = fmt::format("20991231-2359{:02}", sentinel++);
    // The first batch goes out whole before the last change is made: a woken
    // sleeper is no longer counted before it has taken what is queued.
    EXPECT_TRUE(eventually([&] { return announcer_->batches_sent() > sent; }));
    write_file(notes(id + ".json"), "{}");
    EXPECT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(GATHER);
    const std::string last = "session:changed " + id;
    EXPECT_TRUE(eventually([&] {
      const auto lines = heard_.lines();
      return !lines.empty() && lines.back() == last;
    }));
    auto lines = heard_.lines();
    lines.pop_back();
    heard_.clear();
    return lines;
  }

  std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  ManualClock clock_;
  Heard heard_;
  std::optional<LibraryAnnouncer> announcer_;
};

TEST_F(LibraryAnnouncerTest, MeetingsChangedAddedAndRemovedBehindTheProgramsBackAreEachAnnouncedOnce) {
  start();
  write_file(notes("20250101-090000.json"), R"({"title": "renamed"})");
  write_file(notes("20250101-090000.json"), R"({"title": "renamed again"})");
  write_file(notes("20250102-090000.json"), "{}");  // copied in
  fs::remove(notes("20250101-100000.json"));
  EXPECT_EQ(sorted(announced_after_changes()),
            (std::vector<std::string>{"session:changed 20250101-090000", "session:changed 20250101-100000",
                                      "session:changed 20250102-090000"}));
}

TEST_F(LibraryAnnouncerTest, OnlyTheFilesTheWindowShowsNameAMeeting) {
  start();
  // Shown: the note, the transcript and its roster, each of one meeting.
  write_file(notes("20250101-090000.md"), "note");
  write_file(transcripts("20250101-090000.json"), "[]");
  write_file(transcripts("20250101-090000.participants.json"), "{}");
  write_file(transcripts("20250101-110000.json"), "[]");
  // Private notes, told apart: their editor reads them alone. Written in place, and replaced
  // through another name as an outside editor or a restore does.
  write_file(notes("20250101-100000.private.md"), "mine");
  put(notes("20250101-120000.private.md"), "restored");
  // No meeting: temporary files, names that are no id, other data files.
  write_file(notes("20250101-100000.json.tmp"), "{}");
  write_file(notes("20250101-100000.private.md.tmp"), "{}");
  write_file(notes(".json"), "{}");
  write_file(notes("a:b.json"), "{}");
  write_file(notes("a:b.private.md"), "x");
  write_file(transcripts("20250101-130000.private.md"), "x");
  write_file(config::data_dir() / "sync.json", "{}");
  write_file(config::data_dir() / "corrections.json", "{}");
  EXPECT_EQ(sorted(announced_after_changes()),
            (std::vector<std::string>{"notes:changed 20250101-100000", "notes:changed 20250101-120000",
                                      "session:changed 20250101-090000", "session:changed 20250101-110000"}));
}

// Private notes go with their meeting: announced whole when its other files changed too, held
// back and left to the program's own announcement while it writes many meetings, and counted
// towards a whole-list announcement.
TEST_F(LibraryAnnouncerTest, PrivateNotesGoWithTheirMeetingWhenItIsAnnouncedWholeHeldBackOrInABurst) {
  start(3);
  put(notes("20250101-090000.json"), "{}");
  put(notes("20250101-090000.private.md"), "a");
  EXPECT_EQ(announced_after_changes(), (std::vector<std::string>{"session:changed 20250101-090000"}));

  std::optional<LibraryAnnouncer::Hold> hold = announcer_->hold();
  put(notes("20250301-090000.private.md"), "pulled");
  gathered();
  EXPECT_EQ(heard_.lines(), std::vector<std::string>{});
  announcer_->noted("session:changed", Json("20250301-090000"));
  hold.reset();
  put(notes("20250101-100000.json"), "{}");
  EXPECT_EQ(announced_after_changes(), std::vector<std::string>{"session:changed 20250101-100000"});

  for (int i = 0; i < 2; ++i) put(notes(fmt::format("20250302-0900{:02}.json", i)), "{}");
  for (int i = 0; i < 2; ++i) put(notes(fmt::format("20250303-0900{:02}.private.md", i)), "x");
  EXPECT_EQ(announced_after_changes(), (std::vector<std::string>{"session:changed null"}));
}

TEST_F(LibraryAnnouncerTest, AChangedFolderListIsAnnouncedOnce) {
  start();
  write_file(config::folders_path(), R"({"folders": []})");
  write_file(config::folders_path(), R"({"folders": [{"id": "fld-1"}]})");
  EXPECT_EQ(announced_after_changes(), (std::vector<std::string>{"folders:update null"}));
}

TEST_F(LibraryAnnouncerTest, ABurstOfMeetingsIsOneWholeListAnnouncement) {
  start(3);
  for (int i = 0; i < 3; ++i) write_file(notes(fmt::format("20250301-0900{:02}.json", i)), "{}");
  EXPECT_EQ(announced_after_changes().size(), 3u);
  for (int i = 0; i < 4; ++i) write_file(notes(fmt::format("20250302-0900{:02}.json", i)), "{}");
  EXPECT_EQ(announced_after_changes(), (std::vector<std::string>{"session:changed null"}));
}

TEST_F(LibraryAnnouncerTest, WhatTheProgramAnnouncedAfterTheWatchSawItIsNotRepeated) {
  start();
  // The program writes a meeting and then announces it.
  put(notes("20250101-090000.json"), "{}");
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(1ms);
  announcer_->noted("session:changed", Json("20250101-090000"));
  // Announced by the program before another change to it: that change still goes out.
  announcer_->noted("session:changed", Json("20250101-100000"));
  clock_.advance(1ms);
  put(notes("20250101-100000.json"), "{}");
  EXPECT_EQ(announced_after_changes(), (std::vector<std::string>{"session:changed 20250101-100000"}));

  put(config::folders_path(), "{}");
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(1ms);
  announcer_->noted("folders:update", Json(nullptr));
  EXPECT_EQ(announced_after_changes(), std::vector<std::string>{});
}

TEST_F(LibraryAnnouncerTest, WhileHeldWhatTheProgramAnnouncesItselfIsNeverAWholeListAndTheRestGoesOutAtTheEnd) {
  start(3);
  std::optional<LibraryAnnouncer::Hold> hold = announcer_->hold();
  // A pull's page: more meetings than a whole list is announced for, written
  // and, once the page is through, announced by the program itself.
  std::vector<std::string> page;
  for (int i = 0; i < 5; ++i) page.push_back(fmt::format("20250301-0900{:02}", i));
  for (const std::string& id : page) put(notes(id + ".json"), "{}");
  // Meanwhile one changed behind the program's back.
  write_file(notes("20250101-090000.json"), R"({"title": "renamed"})");
  gathered();
  EXPECT_EQ(heard_.lines(), std::vector<std::string>{});
  for (const std::string& id : page) announcer_->noted("session:changed", Json(id));
  hold.reset();
  ASSERT_TRUE(eventually([&] { return !heard_.lines().empty(); }));
  EXPECT_EQ(heard_.lines(), std::vector<std::string>{"session:changed 20250101-090000"});
  heard_.clear();
  // Nothing more of the hold comes later, and a change is announced at once again.
  write_file(notes("20250101-100000.json"), R"({"title": "later"})");
  EXPECT_EQ(announced_after_changes(), std::vector<std::string>{"session:changed 20250101-100000"});
}

TEST_F(LibraryAnnouncerTest, AMeetingHeldLongerThanTheLimitGoesOutWhileTheHoldLasts) {
  start(50, 10s);
  const LibraryAnnouncer::Hold hold = announcer_->hold();
  write_file(notes("20250101-090000.json"), R"({"title": "renamed"})");
  gathered();
  clock_.advance(9s);
  write_file(notes("20250101-100000.json"), R"({"title": "renamed"})");
  gathered();
  EXPECT_EQ(heard_.lines(), std::vector<std::string>{});
  // The first is due; the second, seen later, still waits.
  clock_.advance(1s);
  ASSERT_TRUE(eventually([&] { return !heard_.lines().empty(); }));
  EXPECT_EQ(heard_.lines(), std::vector<std::string>{"session:changed 20250101-090000"});
}

}  // namespace
}  // namespace orlavine::session
