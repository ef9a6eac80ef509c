// What a device already has is neither written again nor forgotten: the
// version it sent or took comes back without a rewrite, and a damaged
// sync.json gives way to its last good copy rather than to a fresh start.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "session/deletion.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

// Runs simulated devices against a fake service and compares what each holds before and after a
// further sync. Recordings, edits and deletions are made on the device last chosen with use(), and
// use() is called again after a sync before local files are looked at. The later tests delete or
// rename meetings, spoil sync.json while that change is still unsent, and sync again. They then
// check the pushes, the service's copy and the local records, so a loss on either side shows.
std::string meeting_id(int n) { return fmt::format("20240102-0930{:02}-123", n); }

// Which file each path is, and when and how it was last replaced.
std::map<std::string, std::optional<FileStamp>> stamps(int meetings) {
  std::map<std::string, std::optional<FileStamp>> out;
  for (int n = 0; n < meetings; ++n) {
    // A path with an empty stamp still gets its entry, so gaining or losing a stamp makes two maps
    // differ just as a changed one does.
    for (const auto& path : session::session_file_paths(meeting_id(n))) out[path.string()] = file_stamp(path);
  }
  return out;
}

TEST_F(SyncRunTest, AVersionThisDeviceSentOrTookComesBackWithoutBeingWrittenAgain) {
  Device a("a@x");
  Device b("a@x");
  a.use();
  for (int n = 0; n < 3; ++n) ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(n), fmt::format("R{}", n)));
  a.sync();
  a.use();
  // Taken after the push, so only what the second sync does to the files can make a difference.
  const auto sent = stamps(3);
  a.sync();  // the echo of the push
  a.use();
  EXPECT_EQ(stamps(3), sent);
  EXPECT_TRUE(a.changed_ids().empty());

  b.sync();
  b.use();
  const auto taken = stamps(3);
  // One announcement for each meeting taken. The count is the baseline for the replay below, which
  // must leave it at 3.
  const std::size_t announced = b.changed_ids().size();
  EXPECT_EQ(announced, 3u);
  // The same page again, as after a run that ended before its cursor was saved.
  change_sync_state([](SyncState& state) { state.cursor = 0; });
  b.sync();
  b.use();
  EXPECT_EQ(stamps(3), taken);
  EXPECT_EQ(b.changed_ids().size(), announced);

  // A newer version of one of them is still taken.
  a.use();
  ASSERT_TRUE(session::set_session_title(meeting_id(1), "Nova").ok());
  touch_later(session::record_path(meeting_id(1)).value());
  a.sync();
  b.sync();
  b.use();
  // Guards against skipping by id alone: B already holds meeting 1, and its new title still has to
  // arrive.
  EXPECT_EQ(session::load_session_record(meeting_id(1))->title, "Nova");
}

TEST_F(SyncRunTest, ADamagedSyncStateGivesWayToItsLastGoodCopyAndNothingDeletedComesBack) {
  Device a("a@x");
  a.use();
  for (int n = 0; n < 3; ++n) ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(n), fmt::format("R{}", n)));
  a.sync();
  a.sync();
  a.use();
  for (int n : {0, 1}) {
    // Both deletions are still unsent when sync.json is cut, so the run has to recover them before
    // it can push them.
    record_deletion(meeting_id(n), now_ms());
    session::delete_session_files(meeting_id(n));
  }
  const std::string whole = read_file(config::sync_state_path());
  // The first half of a JSON object lacks its closing brace, so it cannot be parsed.
  write_file(config::sync_state_path(), whole.substr(0, whole.size() / 2));
  const std::size_t pushes_before = pushes(service).size();

  LogCapture log;
  a.sync();
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[sync] sync.json não se lê; usada a última cópia boa, sync.json.bak"),
            lines.end());
  // Only the two deletions go out; nothing comes back.
  const auto sent = pushes(service);
  ASSERT_EQ(sent.size(), pushes_before + 1);
  // Meeting 2 is not in the list, which shows that the recovered state still knew it as already
  // sent.
  EXPECT_EQ(pushed_ids(sent.back()), (std::vector<std::string>{meeting_id(0), meeting_id(1)}));
  a.use();
  for (int n : {0, 1}) {
    EXPECT_FALSE(session::load_session_record(meeting_id(n)).ok()) << n;
    EXPECT_TRUE(store.get("meeting", meeting_id(n))->deleted) << n;
  }
  EXPECT_TRUE(session::load_session_record(meeting_id(2)).ok());
}

TEST_F(SyncRunTest, WhatStandsAtSyncJsonInPlaceOfTheUsersFileGivesWayToTheLastGoodCopy) {
  struct Case {
    const char* name;
    // Puts it in place of sync.json; `older` is a state from before the deletions.
    std::function<void(const fs::path& state, const std::string& older)> plant;
    const char* what;  // as the log line names it; none for a missing file
  };
  const Case cases[] = {
      {"missing", [](const fs::path&, const std::string&) {}, nullptr},
      {"a folder",
       [](const fs::path& state, const std::string&) {
         fs::create_directories(state);
         // With a file inside, the folder is not empty, and fs::remove alone would fail on it.
         write_file(state / "dentro", "x");
       },
       "uma pasta"},
      {"a link of the user's to an older state",
       [](const fs::path& state, const std::string& older) {
         // The link's target is a readable state, so following it would quietly return to the time
         // before the deletions.
         const fs::path elsewhere = state.parent_path() / "velho.json";
         write_file(elsewhere, older);
         fs::create_symlink(elsewhere, state);
       },
       "um link simbólico (para {home}/.orlavine/velho.json)"},
      {"a FIFO",
       [](const fs::path& state, const std::string&) { ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0); },
       "um arquivo especial"},
      {"another user's file with an older state",
       [](const fs::path& state, const std::string& older) {
         write_file(state, older);
         // Giving a file to another uid takes root's privilege on Linux. Without it this assertion
         // fails, and ASSERT_NO_FATAL_FAILURE at the call ends the test.
         ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
       },
       "um arquivo de outro usuário (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These hide the fixture's members of the same names, so no pushes or meetings carry over from
    // the case before.
    FakeService service;
    FakeSync store{service};
    Device a("a@x");
    a.use();
    for (int n = 0; n < 3; ++n) ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(n), fmt::format("R{}", n)));
    a.sync();
    a.sync();
    a.use();
    // Read before the deletions are recorded, so this copy does not know of them.
    const std::string older = read_file(config::sync_state_path());
    for (int n : {0, 1}) {
      record_deletion(meeting_id(n), now_ms());
      session::delete_session_files(meeting_id(n));
    }
    const fs::path state = config::sync_state_path();
    // The path has to be free before a folder, link or FIFO can be created there. For the
    // "missing" case this removal is the whole setup.
    fs::remove(state);
    ASSERT_NO_FATAL_FAILURE(c.plant(state, older));
    const std::size_t pushes_before = pushes(service).size();

    LogCapture log;
    a.sync();
    a.use();
    std::vector<std::string> about_state;
    for (const std::string& line : log.lines()) {
      if (line.find("sync.json") != std::string::npos) about_state.push_back(line);
    }
    if (c.what == nullptr) {
      // front() is evaluated only if the check fails, and then there is at least one line to show.
      EXPECT_TRUE(about_state.empty()) << about_state.front();
    } else {
      fs::path aside = state;
      // += appends to the file name without a separator, giving sync.json.alheio beside the
      // original and not a path inside it.
      aside += ".alheio";
      // Only the link's text contains {home}. The other texts ignore the argument and come out
      // unchanged.
      const std::string what = fmt::format(fmt::runtime(c.what), fmt::arg("home", a.home.path().string()));
      // Comparing the whole list also rules out a second line about sync.json.
      EXPECT_EQ(about_state, std::vector<std::string>{fmt::format(
                                 "[sync] sync.json era {}; agora está em {}; usada a última cópia boa, sync.json.bak",
                                 what, aside.string())});
      // symlink_status describes the entry itself, so the link is found where it was moved without
      // being followed.
      EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
    }
    // The pending deletions went out, and only they; nothing came back.
    const auto sent = pushes(service);
    ASSERT_EQ(sent.size(), pushes_before + 1);
    EXPECT_EQ(pushed_ids(sent.back()), (std::vector<std::string>{meeting_id(0), meeting_id(1)}));
    for (int n : {0, 1}) {
      EXPECT_FALSE(session::load_session_record(meeting_id(n)).ok()) << n;
      EXPECT_TRUE(store.get("meeting", meeting_id(n))->deleted) << n;
    }
    EXPECT_TRUE(session::load_session_record(meeting_id(2)).ok());
    // sync.json is the user's own file again, and the next run is quiet.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
    LogCapture quiet;
    a.sync();
    EXPECT_TRUE(quiet.lines().empty()) << quiet.lines().front();
    // An unchanged count shows that the deletions are not sent a second time.
    EXPECT_EQ(pushes(service).size(), pushes_before + 1);
    config::set_profile_dir_override(std::nullopt);
  }
}

TEST(StateKeptTest, AnEditInTheJournalOutlivesALostOrCutSyncJsonAndBeatsAnOlderDeletionFromElsewhere) {
  enum class Loss { Removed, CutInHalf };
  for (const Loss loss : {Loss::Removed, Loss::CutInHalf}) {
    SCOPED_TRACE(loss == Loss::Removed ? "removed" : "cut in half");
    FakeService service;
    FakeSync store{service};
    Device a("a@x");
    Device j("a@x");
    a.use();
    ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(0), "R0"));
    ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(1), "R1"));
    // Dates the recordings back, so that the deletion below, set five seconds in the past, still
    // falls after them.
    make_an_hour_old(meeting_id(0));
    make_an_hour_old(meeting_id(1));
    a.sync();
    j.sync();
    j.sync();
    // A deletes the meeting; J renames it afterwards, which its journal holds.
    a.use();
    // The 5000 ms put the deletion before J's edit, which is recorded later in the test. With the
    // order reversed, the deletion would be the newer change.
    record_deletion(meeting_id(0), now_ms() - 5000);
    session::delete_session_files(meeting_id(0));
    a.sync();
    j.use();
    ASSERT_TRUE(session::set_session_title(meeting_id(0), "R0, renomeada").ok());
    touch_later(session::record_path(meeting_id(0)).value());
    record_user_edit(meeting_id(0));
    // Makes sure the edit is in the journal before sync.json is spoilt, since the journal is what
    // has to carry it through.
    ASSERT_TRUE(fs::exists(sync_state_journal_path()));
    const fs::path state = config::sync_state_path();
    if (loss == Loss::Removed) {
      fs::remove(state);
    } else {
      const std::string whole = read_file(state);
      write_file(state, whole.substr(0, whole.size() / 2));
    }
    // Drops the state held in memory, so the next run has to rely on what is on disk, as a new
    // process would.
    sync_state_forget();

    j.sync();
    j.use();
    ASSERT_TRUE(session::load_session_record(meeting_id(0)).ok());
    EXPECT_EQ(session::load_session_record(meeting_id(0))->title, "R0, renomeada");
    ASSERT_TRUE(store.get("meeting", meeting_id(0)).has_value());
    EXPECT_FALSE(store.get("meeting", meeting_id(0))->deleted);
    // A had deleted the meeting, so this sync has to bring it back with J's title.
    a.sync();
    a.use();
    ASSERT_TRUE(session::load_session_record(meeting_id(0)).ok());
    EXPECT_EQ(session::load_session_record(meeting_id(0))->title, "R0, renomeada");
    config::set_profile_dir_override(std::nullopt);
  }
}

}  // namespace
}  // namespace orlavine::sync
