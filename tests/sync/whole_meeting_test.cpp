// A run that ends while it writes a pulled page, by a quit or a crash at any
// of its writes, leaves no meeting in part after the next run, and never
// sends one in part: the device that recorded the meetings keeps them whole.
// Each step of a device is a new process.
#include <gtest/gtest.h>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "session/deletion.h"
#include "session/folders.h"
#include "session/private_notes.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"
#include "sync/write_steps.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

// What the synchronisation carries of every meeting of the device in use.
std::map<std::string, MeetingFiles> library() {
  std::map<std::string, MeetingFiles> meetings;
  for (const auto& record : session::list_session_records()) meetings[record.id] = meeting_files(record.id);
  return meetings;
}

// The data folder as it is, modification times included: they are what the
// run compares with sync.json.
void copy_home(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
      fs::last_write_time(target, entry.last_write_time());
    }
  }
}

bool is_segment_file(const fs::path& target) {
  return target.parent_path() == config::transcripts_dir() && target.extension() == ".json" &&
         !target.string().ends_with(".participants.json");
}

std::string meeting_id(int n) { return fmt::format("20240102-0930{:02}-123", n); }

class WholeMeetingTest : public ::testing::Test {
 protected:
  void TearDown() override { config::set_profile_dir_override(std::nullopt); }
};

TEST_F(WholeMeetingTest, AQuitOrAKillWhileAPageIsWrittenLeavesEveryMeetingWholeAfterTheNextRun) {
  enum class End { Quit, Kill };
  for (const End end : {End::Quit, End::Kill}) {
    SCOPED_TRACE(end == End::Quit ? "quit" : "killed");
    FakeService service;
    FakeSync store{service};
    Device a("a@x");
    Device b("a@x");
    a.use();
    for (int n = 0; n < 5; ++n) {
      ASSERT_NO_FATAL_FAILURE(record_long_meeting(meeting_id(n), fmt::format("Reunião {}", n), 300));
      ASSERT_TRUE(session::write_private_notes(meeting_id(n), fmt::format("só minhas, {}", n)).ok());
    }
    make_an_hour_old(meeting_id(0));
    a.sync();
    const auto on_a = library();
    ASSERT_EQ(on_a.size(), 5u);
    const std::int64_t pushed_to = store.last_seq();

    // B pulls them and ends as it is about to write the third segment file:
    // that meeting's record, notes and text are on disk, its segments not.
    std::stop_source quit;
    {
      std::size_t segment_steps = 0;
      WriteSteps steps([&](const fs::path& target, std::size_t) {
        if (!is_segment_file(target) || ++segment_steps != 5) return;
        if (end == End::Kill) throw RunEnded{};
        quit.request_stop();
      });
      b.use();
      try {
        sync_once(SyncEnv{b.config, b.credentials, b.events, b.sessions.manager.get()}, quit.get_token());
      } catch (const RunEnded&) {
      }
    }
    b.use();
    if (end == End::Quit) {
      // The quit waits for the meeting being written, not for the page.
      const auto written = library();
      EXPECT_EQ(written.size(), 3u);
      for (const auto& [id, files] : written) EXPECT_EQ(files, on_a.at(id)) << id;
    }

    restart(b);
    b.sync();
    b.use();
    EXPECT_EQ(library(), on_a);
    EXPECT_TRUE(sync_state_load().applying.empty());
    EXPECT_EQ(store.last_seq(), pushed_to) << "B sent something back";
    restart(a);
    a.sync();
    a.use();
    EXPECT_EQ(library(), on_a);
  }
}

// An edit made here before a newer version came is replaced by it: when the
// run writing that version ends half-way, the edit does not count as one made
// since, and the next run takes the newer version whole.
TEST_F(WholeMeetingTest, AnOlderEditOfAMeetingANewerVersionWasWrittenOverWhenTheRunEndedIsNotKeptOverIt) {
  FakeService service;
  FakeSync store{service};
  Device a("a@x");
  Device b("a@x");
  const std::string id = meeting_id(0);
  const auto ago = [](int minutes) { return fs::file_time_type::clock::now() - std::chrono::minutes(minutes); };
  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(id, "Antes"));
  ASSERT_TRUE(session::write_private_notes(id, "antes").ok());
  make_an_hour_old(id);
  a.sync();
  b.sync();
  // As if B had taken it an hour ago; B's edit of the private notes twenty
  // minutes ago, not sent.
  b.use();
  make_an_hour_old(id);
  ASSERT_NO_FATAL_FAILURE(change_sync_state([&](SyncState& state) { state.meetings[id] = now_ms() - 3'600'000; }));
  const fs::path notes_on_b = session::private_notes_path(id).value();
  ASSERT_TRUE(session::write_private_notes(id, "de B, antes").ok());
  fs::last_write_time(notes_on_b, ago(20));
  record_user_edit(id);
  // A's edit of both, ten minutes ago, sent.
  a.use();
  ASSERT_TRUE(session::set_session_title(id, "De A").ok());
  ASSERT_TRUE(session::write_private_notes(id, "de A, depois").ok());
  fs::last_write_time(session::record_path(id).value(), ago(10));
  fs::last_write_time(session::private_notes_path(id).value(), ago(10));
  a.sync();
  a.use();
  const auto on_a = library();

  // B's run ends as it is about to write the private notes of A's version:
  // the record is written.
  bool ended = false;
  {
    WriteSteps steps([&](const fs::path& target, std::size_t) {
      if (target != notes_on_b) return;
      ended = true;
      throw RunEnded{};
    });
    try {
      b.sync();
    } catch (const RunEnded&) {
    }
  }
  ASSERT_TRUE(ended);
  restart(b);
  b.sync();
  b.use();
  EXPECT_EQ(library(), on_a);
  restart(a);
  a.sync();
  a.use();
  EXPECT_EQ(library(), on_a);
}

TEST_F(WholeMeetingTest, ARunEndedAtAnyOfItsWritesIsMadeWholeByTheNextWithNothingSent) {
  FakeService service;
  FakeSync store{service};
  Device a("a@x");
  Device b("a@x");
  // Both have M0 and M1; then A deletes M0, renames M1 and records M2 and M3.
  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(0), "Zero"));
  ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(1), "Um"));
  make_an_hour_old(meeting_id(0));
  make_an_hour_old(meeting_id(1));
  a.sync();
  b.sync();
  a.use();
  ASSERT_TRUE(session::set_session_title(meeting_id(1), "Um, renomeada").ok());
  touch_later(session::record_path(meeting_id(1)).value());
  ASSERT_NO_FATAL_FAILURE(record_long_meeting(meeting_id(2), "Dois", 50));
  ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(3), "Três"));
  ASSERT_TRUE(session::write_participants(meeting_id(3), {{"Ana", "Caio"}, {{"Caio", 0.0, 1.0}}}).ok());
  record_deletion(meeting_id(0), now_ms());
  session::delete_session_files(meeting_id(0));
  a.sync();
  a.use();
  const auto expected = library();
  ASSERT_EQ(expected.size(), 3u);
  const std::int64_t pushed_to = store.last_seq();

  std::size_t stop_points = 0;
  for (std::size_t stop_at = 1;; ++stop_at) {
    SCOPED_TRACE(fmt::format("ended at step {}", stop_at));
    Device device("a@x");
    copy_home(b.home.path(), device.home.path());
    bool ended = false;
    {
      WriteSteps steps([&](const fs::path&, std::size_t n) {
        if (n != stop_at) return;
        ended = true;
        throw RunEnded{};
      });
      try {
        device.sync();
      } catch (const RunEnded&) {
      }
    }
    if (!ended) break;
    stop_points = stop_at;
    restart(device);
    device.sync();
    device.use();
    ASSERT_EQ(library(), expected);
    ASSERT_TRUE(sync_state_load().applying.empty());
    ASSERT_EQ(store.last_seq(), pushed_to) << "something was sent back";
  }
  // Every file of the three meetings, each in two steps, lies inside the sweep.
  EXPECT_GE(stop_points, 2u * 3u * 6u);
  RecordProperty("stop_points", static_cast<int>(stop_points));
  std::printf("stop points covered: %zu\n", stop_points);
}

TEST_F(WholeMeetingTest, AMeetingLeftInPartIsTakenAgainWhetherAFileFailedOrAnOlderVersionLeftIt) {
  enum class Left { FailedWrite, OlderVersion };
  for (const Left left : {Left::FailedWrite, Left::OlderVersion}) {
    SCOPED_TRACE(left == Left::FailedWrite ? "a segment file that can't be written" : "left by an older version");
    FakeService service;
    FakeSync store{service};
    Device a("a@x");
    Device b("a@x");
    a.use();
    for (int n = 0; n < 3; ++n) ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(n), fmt::format("R{}", n)));
    a.sync();
    const auto on_a = library();
    const std::int64_t pushed_to = store.last_seq();
    std::map<std::string, std::int64_t> files_seq;
    for (const auto& [meeting, files] : on_a) files_seq[meeting] = store.get("meeting", meeting)->seq;
    const std::string id = meeting_id(1);

    b.use();
    const fs::path segments = session::transcript_json_path(id).value();
    if (left == Left::FailedWrite) {
      // Something in the way of its temporary file, for one run.
      fs::path in_the_way = segments;
      in_the_way += ".tmp";
      fs::create_directories(in_the_way / "em-uso");
      // What B recorded meanwhile still goes out; the meeting in part does not.
      ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(9), "Só em B"));
      LogCapture log;
      b.sync();
      ASSERT_TRUE(store.get("meeting", meeting_id(9)).has_value());
      EXPECT_EQ(store.last_seq(), pushed_to + 1);
      const std::vector<std::string> lines = log.lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "[sync] pull: uma reunião não pôde ser gravada inteira; a página vem de novo na próxima "
                          "execução"),
                lines.end())
          << fmt::format("{}", fmt::join(lines, "\n"));
      fs::remove_all(in_the_way);
    } else {
      // What an older version left when it ended before the segment file:
      // no mark, no entry for the meeting, the cursor before the page.
      b.sync();
      fs::remove(segments);
      change_sync_state([&](SyncState& state) {
        state.cursor = 0;
        id_map_remove(state.meetings, id);
        state.versions.clear();
      });
    }
    EXPECT_NE(meeting_files(id), on_a.at(id));
    restart(b);
    b.sync();
    b.use();
    auto on_b = library();
    on_b.erase(meeting_id(9));
    for (const auto& [meeting, files] : on_a) {
      EXPECT_EQ(on_b.contains(meeting) ? on_b.at(meeting) : MeetingFiles{}, files) << meeting;
      EXPECT_EQ(store.get("meeting", meeting)->seq, files_seq.at(meeting)) << meeting << " was sent back";
    }
    EXPECT_EQ(on_b.size(), on_a.size());
  }
}

TEST_F(WholeMeetingTest, AFileMissingHereIsSentEmptyAndBothDevicesEndAlike) {
  struct Case {
    const char* name;
    std::function<fs::path(const std::string&)> file;
    const char* key;
    Json sent;
  };
  const Case cases[] = {
      {"note", [](const std::string& id) { return session::note_path(id).value(); }, "note_md", ""},
      {"private notes", [](const std::string& id) { return session::private_notes_path(id).value(); },
       "private_notes", ""},
      {"segments", [](const std::string& id) { return session::transcript_json_path(id).value(); }, "segments",
       Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    FakeSync store{service};
    Device a("a@x");
    Device b("a@x");
    const std::string id = meeting_id(0);
    a.use();
    ASSERT_NO_FATAL_FAILURE(record_meeting(id, "Antes"));
    make_an_hour_old(id);
    a.sync();
    b.sync();
    // B lost one file, and the user renames the meeting there.
    b.use();
    fs::remove(c.file(id));
    ASSERT_TRUE(session::set_session_title(id, "Renomeada em B").ok());
    touch_later(session::record_path(id).value());
    record_user_edit(id);
    b.sync();
    EXPECT_EQ(Json::parse(pushes(service).back().body)["items"][0]["payload"][c.key], c.sent);
    b.use();
    const MeetingFiles on_b = meeting_files(id);
    EXPECT_EQ(on_b.record->title, "Renomeada em B");

    // The newest version of the whole meeting wins: A takes B's, the missing
    // part as none.
    restart(a);
    a.sync();
    a.use();
    EXPECT_EQ(meeting_files(id), on_b);
  }
}

TEST_F(WholeMeetingTest, APowerCutAfterASaveInTheMiddleOfAPageLosesNoMeetingForGood) {
  FakeService service;
  FakeSync store{service};
  Device a("a@x");
  Device b("a@x");
  // A page of meetings, then the folder list (merged and saved in the middle
  // of the page), then one more meeting.
  a.use();
  for (int n = 0; n < 40; ++n) ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(n), fmt::format("R{}", n)));
  ASSERT_TRUE(session::folders_save({{"fld-1", "Pasta", "", 1700000000.0, {meeting_id(0)}}}).ok());
  a.sync();
  ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(40), "R40"));
  a.sync();
  a.use();
  const auto on_a = library();
  ASSERT_EQ(on_a.size(), 41u);

  // B's first pull is killed as it writes the last meeting, after the folder
  // merge saved sync.json; the power goes before the page was flushed.
  b.use();
  {
    UnflushedFiles unflushed;
    const fs::path last = session::record_path(meeting_id(40)).value();
    WriteSteps steps([&](const fs::path& target, std::size_t) {
      if (target == last) throw RunEnded{};
    });
    EXPECT_THROW(b.sync(), RunEnded);
    b.use();
    EXPECT_TRUE(fs::exists(config::folders_path()));
    unflushed.lose(is_segment_file);
  }
  restart(b);
  for (int run = 0; run < 2; ++run) b.sync();
  b.use();
  EXPECT_EQ(library(), on_a);
}

TEST_F(WholeMeetingTest, ARenameOfAMeetingOfTheUnfinishedPageOutlivesAKillDuringAFirstPull) {
  FakeService service;
  FakeSync store{service};
  Device a("a@x");
  Device b("a@x");
  a.use();
  for (int n = 0; n < 40; ++n) {
    ASSERT_NO_FATAL_FAILURE(record_meeting(meeting_id(n), fmt::format("R{}", n)));
    make_an_hour_old(meeting_id(n));
  }
  a.sync();

  // B's first pull: once the page has taken the first meeting, the user
  // renames it, and the run is killed as it writes the page's last one.
  b.use();
  {
    const fs::path last = session::record_path(meeting_id(39)).value();
    WriteSteps steps([&](const fs::path& target, std::size_t) {
      if (target != last) return;
      for (bool taken = false; !taken; std::this_thread::yield()) {
        sync_state_read([&](const SyncState& state) { taken = state.meetings.contains(meeting_id(0)); });
      }
      std::thread user([] {
        ASSERT_TRUE(session::set_session_title(meeting_id(0), "Renomeada em B").ok());
        touch_later(session::record_path(meeting_id(0)).value());
        record_user_edit(meeting_id(0));
      });
      user.join();
      throw RunEnded{};
    });
    EXPECT_THROW(b.sync(), RunEnded);
  }
  restart(b);
  b.sync();
  b.use();
  EXPECT_EQ(session::load_session_record(meeting_id(0))->title, "Renomeada em B");
  EXPECT_EQ(store.get("meeting", meeting_id(0))->payload["record"]["title"], "Renomeada em B");
  EXPECT_EQ(library().size(), 40u);
  a.sync();
  a.use();
  EXPECT_EQ(session::load_session_record(meeting_id(0))->title, "Renomeada em B");
}

}  // namespace
}  // namespace orlavine::sync
