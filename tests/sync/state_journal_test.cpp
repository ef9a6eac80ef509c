// The synchronisation state kept in memory with a journal of small changes
// beside sync.json: the two read as one state, a line cut short by a crash
// is passed over, a save ends the journal, and neither a pulled meeting nor a
// user's edit rewrites the whole file.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <optional>
#include <string>
#include <vector>

#include "config/paths.h"
#include "core/fs.h"
#include "session/store.h"
#include "support/temp_home.h"
#include "sync/sync_facts.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"
#include "sync/write_steps.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;
using orlavine::testing::TempHomeTest;

class StateJournalTest : public TempHomeTest {};

constexpr const char* SAVED = R"({"account": "a@b.c", "cursor": 3, "meetings": {"m1": 10}, "tombstones": {"m0": 5}})";

void append(const std::string& bytes) {
  const std::string before = fs::exists(sync_state_journal_path()) ? read_file(sync_state_journal_path()) : "";
  write_file(sync_state_journal_path(), before + bytes);
}

TEST_F(StateJournalTest, TheJournalAndTheFileReadAsOneStateAndASaveEndsTheJournal) {
  write_file(config::sync_state_path(), SAVED);
  ASSERT_TRUE(sync_state_apply([](const SyncState& state, StateChange& change) {
    EXPECT_EQ(state.cursor, 3);
    change.insert(StateMap::Meetings, "m2", 20);
    change.remove(StateMap::Meetings, "m1");
    change.set_cursor(9);
    change.insert(StateMap::Applying, "m2", 19);
  }));
  ASSERT_TRUE(sync_state_apply(
      [](const SyncState&, StateChange& change) { change.remove(StateMap::Applying, "m2"); }));
  // Written down beside the file, which is as it was.
  EXPECT_EQ(read_file(config::sync_state_path()), SAVED);
  SyncState expected;
  expected.account = "a@b.c";
  expected.cursor = 9;
  expected.meetings = {{"m2", 20}};
  expected.tombstones = {{"m0", 5}};
  const auto same = [](const SyncState& a, const SyncState& b) { return sync_state_to_json(a) == sync_state_to_json(b); };
  EXPECT_PRED2(same, sync_state_load(), expected);

  // A crash cut the last line short; what is appended after it still counts,
  // and the cut line is passed over whole (its first step included).
  append(R"(
[["tombstones","m7",7],["meetings","m3",3)");
  ASSERT_TRUE(sync_state_apply(
      [](const SyncState&, StateChange& change) { change.insert(StateMap::Edited, "m2", 25); }));
  expected.edited = {{"m2", 25}};
  EXPECT_PRED2(same, sync_state_load(), expected);
  // Lines that are no change of this state are passed over too.
  append("\n{\"cursor\":1}\n[[\"cursor\",1.5]]\n[[\"outros\",\"m1\",1]]\n[[\"meetings\",\"m1\",\"x\"]]\n");
  EXPECT_PRED2(same, sync_state_load(), expected);

  // A save holds everything; the journal ends.
  const std::string journal = read_file(sync_state_journal_path());
  sync_state_compact();
  EXPECT_FALSE(fs::exists(sync_state_journal_path()));
  EXPECT_EQ(read_file(config::sync_state_path()), sync_state_to_json(expected));
  // A journal left by a crash between the save and its end follows the file
  // before the save, and is passed over.
  write_file(sync_state_journal_path(), journal);
  EXPECT_PRED2(same, sync_state_load(), expected);
  // One beside a sync.json someone else wrote is passed over too (this one
  // would bring back "m1").
  write_file(config::sync_state_path(), SAVED);
  write_file(sync_state_journal_path(), journal);
  EXPECT_EQ(sync_state_load().meetings, (IdMap{{"m1", 10}}));
  // A save made by anyone ends it as well.
  ASSERT_TRUE(sync_state_save(expected).ok());
  EXPECT_FALSE(fs::exists(sync_state_journal_path()));
}

TEST_F(StateJournalTest, AUsersEditIsOneJournalLineAndTheFileIsNotRewritten) {
  const std::string id = "20240102-093000-123";
  ASSERT_NO_FATAL_FAILURE(record_meeting(id, "Antes"));
  const std::string saved = fmt::format(R"({{"account": "a@b.c", "meetings": {{"{}": 5}}}})", id);
  write_file(config::sync_state_path(), saved);
  const auto before = file_stamp(config::sync_state_path());
  record_user_edit(id);
  record_user_edit(id);
  EXPECT_EQ(file_stamp(config::sync_state_path()), before);
  EXPECT_EQ(read_file(config::sync_state_path()), saved);
  const IdMap edited = sync_state_load().edited;
  ASSERT_TRUE(edited.contains(id));
  EXPECT_GT(edited.at(id), 5);
}

// On a meeting a run left in part, the edit noted follows the user's last
// edit, and the first since the mark is kept as where the parts that are
// the user's begin (with the work's, the earlier of the two): a run that
// completes the meeting keeps them.
TEST_F(StateJournalTest, AUsersEditsOfAMeetingLeftInPartKeepTheFirstEditSinceTheMark) {
  const std::string id = "20240102-093000-123";
  ASSERT_NO_FATAL_FAILURE(record_meeting(id, "Antes"));
  struct Case {
    const char* name;
    const char* state;
    std::optional<std::int64_t> from;  // the parts that are this device's begin here afterwards
  };
  const Case cases[] = {
      {"in part, edited since the mark", R"({{"account": "a@b.c", "applying": {{"{0}": 9}}, "edited": {{"{0}": 7}}}})",
       7},
      {"in part, edited after work",
       R"({{"account": "a@b.c", "applying": {{"{0}": 9}}, "edited": {{"{0}": 7}}, "worked": {{"{0}": 8}}}})", 7},
      {"in part, edited before work",
       R"({{"account": "a@b.c", "applying": {{"{0}": 9}}, "edited": {{"{0}": 7}}, "worked": {{"{0}": 6}}}})", 6},
      {"in part, not edited since the mark", R"({{"account": "a@b.c", "applying": {{"{0}": 9}}}})", std::nullopt},
      {"whole, edited before", R"({{"account": "a@b.c", "meetings": {{"{0}": 5}}, "edited": {{"{0}": 7}}}})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync_state_forget();
    fs::remove(sync_state_journal_path());
    write_file(config::sync_state_path(), fmt::format(fmt::runtime(c.state), id));
    record_user_edit(id);
    const SyncState state = sync_state_load();
    ASSERT_TRUE(state.edited.contains(id));
    EXPECT_GT(state.edited.at(id), 9);
    if (c.from) {
      ASSERT_TRUE(state.worked.contains(id));
      EXPECT_EQ(state.worked.at(id), *c.from);
    } else {
      EXPECT_FALSE(state.worked.contains(id));
    }
  }
}

// The end of a transcription marks only a meeting a run left in part; the
// mark is kept across a load and goes with the meeting's in-part mark.
TEST_F(StateJournalTest, TheEndOfWorkOnAMeetingLeftInPartIsMarkedUntilTheMeetingIsWhole) {
  const std::string id = "20240102-093000-123";
  ASSERT_NO_FATAL_FAILURE(record_meeting(id, "Antes"));
  struct Case {
    const char* name;
    const char* state;
    std::optional<std::int64_t> marked;
  };
  const Case cases[] = {
      {"in part", R"({{"account": "a@b.c", "applying": {{"{0}": 9}}}})", 40},
      {"in part, worked on before: from the first work on",
       R"({{"account": "a@b.c", "applying": {{"{0}": 9}}, "worked": {{"{0}": 30}}}})", 30},
      {"whole", R"({{"account": "a@b.c", "meetings": {{"{0}": 5}}}})", std::nullopt},
      {"a work's mark without the in-part mark means nothing",
       R"({{"account": "a@b.c", "meetings": {{"{0}": 5}}, "worked": {{"{0}": 30}}}})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync_state_forget();
    fs::remove(sync_state_journal_path());
    write_file(config::sync_state_path(), fmt::format(fmt::runtime(c.state), id));
    record_work_ended(id, 40);
    sync_state_forget();
    EXPECT_EQ(entry_if_any(sync_state_load().worked, id), c.marked);
  }
  // The meeting written whole (its in-part mark gone, by a journal line
  // that does not name the work's mark): the work's mark goes too.
  sync_state_forget();
  write_file(config::sync_state_path(), fmt::format(fmt::runtime(cases[0].state), id));
  record_work_ended(id, 40);
  ASSERT_TRUE(sync_state_apply([&](const SyncState&, StateChange& change) {
    change.remove(StateMap::Applying, id);
    change.insert(StateMap::Meetings, id, 50);
  }));
  sync_state_read([&](const SyncState& state) { EXPECT_FALSE(state.worked.contains(id)); });
  sync_state_forget();
  EXPECT_FALSE(sync_state_load().worked.contains(id));
}

TEST_F(StateJournalTest, AStateFileChangedBehindTheStateInMemoryIsReadAgain) {
  write_file(config::sync_state_path(), SAVED);
  ASSERT_TRUE(sync_state_apply(
      [](const SyncState&, StateChange& change) { change.insert(StateMap::Meetings, "m2", 20); }));
  // Someone else's save (a restored copy, say), and then another change here.
  write_file(config::sync_state_path(), R"({"account": "a@b.c", "cursor": 40})");
  fs::remove(sync_state_journal_path());
  ASSERT_TRUE(sync_state_apply([](const SyncState& state, StateChange& change) {
    EXPECT_EQ(state.cursor, 40);
    EXPECT_FALSE(state.meetings.contains("m2"));
    change.insert(StateMap::Meetings, "m3", 30);
  }));
  EXPECT_EQ(sync_state_load().meetings, (IdMap{{"m3", 30}}));
}

class StateSavesTest : public SyncRunTest {};

TEST_F(StateSavesTest, APullOfManyMeetingsRewritesTheStateAFewTimesNotForEveryMeeting) {
  Device a("a@x");
  Device b("a@x");
  a.use();
  constexpr int MEETINGS = 40;
  for (int n = 0; n < MEETINGS; ++n) {
    ASSERT_NO_FATAL_FAILURE(record_meeting(fmt::format("20240102-0930{:02}-123", n), fmt::format("R{}", n)));
  }
  a.sync();

  b.use();
  std::size_t whole_saves = 0;
  std::size_t journal_lines = 0;
  {
    WriteSteps steps([&](const fs::path& target, std::size_t) {
      if (target == config::sync_state_path()) ++whole_saves;
      if (target == sync_state_journal_path()) ++journal_lines;
    });
    b.sync();
  }
  b.use();
  EXPECT_EQ(session::list_session_records().size(), static_cast<std::size_t>(MEETINGS));
  // Two steps a save: the account's check and the page's end.
  EXPECT_LE(whole_saves, 2u * 2u);
  // The marks of a group of meetings in one line before the group's first
  // file, not one line (and one flush) per meeting; the records go with the
  // page's save, once the page's files are on disk.
  EXPECT_GE(journal_lines, 1u);
  EXPECT_LE(journal_lines, static_cast<std::size_t>(MEETINGS) / 10);
  EXPECT_FALSE(fs::exists(sync_state_journal_path()));
  EXPECT_EQ(sync_state_load().meetings.size(), static_cast<std::size_t>(MEETINGS));
}

}  // namespace
}  // namespace orlavine::sync
