// A version pulled while this device transcribes the meeting: the user's side
// of it (title, private notes) is taken once the work ends, the work's output
// (transcript, participants, note, state) stays, and every device ends with
// both. Three devices and one fake service; each step of a device is a new
// process.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/paths.h"
#include "session/deletion.h"
#include "session/private_notes.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

const std::string ID = "20240102-093000-123";
const std::vector<session::Segment> RETRANSCRIBED = {{0.0, 2.0, "Você", "voce", "Transcrito de novo em B"}};

void sync_in_new_process(Device& device) {
  restart(device);
  device.sync();
}

class BusyMeetingTest : public SyncRunTest {
 protected:
  // The meeting, recorded on A an hour ago and known to all three; then B
  // starts transcribing it again, in a process that runs the work.
  void SetUp() override {
    a.use();
    ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Original"));
    make_an_hour_old(ID);
    for (Device* device : {&a, &b, &c}) device->sync();
    ASSERT_TRUE(start_transcribing_again(b, ID));
  }

  // C renames the meeting and rewrites its private notes, as the commands do.
  void edit_on_c() {
    c.use();
    ASSERT_TRUE(session::set_session_title(ID, "Renomeada em C").ok());
    ASSERT_TRUE(session::write_private_notes(ID, "notas de C").ok());
    record_user_edit(ID);
    sync_in_new_process(c);
  }

  // The worker's last writes on B, in a new process: the transcript, the
  // participants and the note, then the record's state.
  void finish_work_on_b() {
    restart(b);
    b.use();
    ASSERT_TRUE(session::write_transcript(ID, RETRANSCRIBED).ok());
    // Later than C's edit, even within one tick of the file clock.
    touch_later(session::transcript_json_path(ID).value());
    ASSERT_TRUE(session::write_participants(ID, {{"Ana", "Caio"}, {{"Caio", 0.0, 2.0}}}).ok());
    ASSERT_TRUE(write_atomic(session::note_path(ID).value(), "# Nota de B\n").ok());
    ASSERT_TRUE(session::update_session_record(ID, [](SessionRecord& r) {
                  r.state = SessionState::Done;
                  r.progress = "Pronto.";
                  return Ok();
                }).ok());
    session::lock_session_manager(*b.sessions.manager)->transcribing.erase(ID);
  }

  // Every device and the service hold the user's side from C and the work's
  // output from B.
  void expect_both_everywhere() {
    const auto stored = store.get("meeting", ID);
    ASSERT_TRUE(stored && !stored->deleted);
    EXPECT_EQ(stored->payload["record"]["title"], "Renomeada em C");
    EXPECT_EQ(stored->payload["private_notes"], "notas de C");
    EXPECT_EQ(stored->payload["note_md"], "# Nota de B\n");
    for (Device* device : {&a, &b, &c}) {
      device->use();
      const MeetingFiles files = meeting_files(ID);
      ASSERT_TRUE(files.record.has_value());
      EXPECT_EQ(files.record->title, "Renomeada em C");
      EXPECT_EQ(files.record->state, SessionState::Done);
      EXPECT_EQ(files.private_notes, "notas de C");
      EXPECT_EQ(files.note, "# Nota de B\n");
      EXPECT_EQ(files.segments, RETRANSCRIBED);
      EXPECT_EQ(files.participants, (session::Participants{{"Ana", "Caio"}, {{"Caio", 0.0, 2.0}}}));
    }
  }

  Device a{"a@x"};
  Device b{"a@x"};
  Device c{"a@x"};
};

TEST_F(BusyMeetingTest, BsTranscriptionAgainstCsLaterRenameEndsWithBothOnEveryDevice) {
  // A deletes it; B, busy, holds the deletion; C renames it after that.
  a.use();
  record_deletion(ID, now_ms() - 60'000);
  session::delete_session_files(ID);
  sync_in_new_process(a);
  b.sync();
  b.use();
  ASSERT_TRUE(sync_state_load().held.contains(ID));
  ASSERT_NO_FATAL_FAILURE(edit_on_c());

  // B pulls C's version while it still transcribes: the meeting is not
  // touched until the work ends, in this process or the next.
  b.sync();
  b.use();
  EXPECT_FALSE(sync_state_load().held.contains(ID));
  EXPECT_EQ(session::load_session_record(ID)->state, SessionState::Processing);
  EXPECT_EQ(session::load_session_record(ID)->title, "Original");
  sync_in_new_process(b);
  b.use();
  session::lock_session_manager(*b.sessions.manager)->transcribing.insert(ID);
  EXPECT_EQ(session::load_session_record(ID)->title, "Original");

  ASSERT_NO_FATAL_FAILURE(finish_work_on_b());
  for (Device* device : {&b, &a, &c, &b, &a, &c}) sync_in_new_process(*device);
  ASSERT_NO_FATAL_FAILURE(expect_both_everywhere());
}

TEST_F(BusyMeetingTest, AnEditMadeOnTheBusyDeviceAfterThePulledVersionIsKept) {
  ASSERT_NO_FATAL_FAILURE(edit_on_c());
  // The user renames it on B, later than C did, while B transcribes it.
  b.use();
  ASSERT_TRUE(session::set_session_title(ID, "Renomeada em B").ok());
  fs::last_write_time(session::record_path(ID).value(), fs::last_write_time(session::record_path(ID).value()) +
                                                            std::chrono::seconds(5));
  record_user_edit(ID);
  b.sync();
  b.use();
  EXPECT_EQ(session::load_session_record(ID)->title, "Renomeada em B");
  EXPECT_EQ(read_file(session::private_notes_path(ID).value()), "só minhas");

  ASSERT_NO_FATAL_FAILURE(finish_work_on_b());
  for (Device* device : {&b, &a, &c, &b, &a, &c}) sync_in_new_process(*device);
  for (Device* device : {&a, &b, &c}) {
    device->use();
    EXPECT_EQ(session::load_session_record(ID)->title, "Renomeada em B");
    EXPECT_EQ(session::load_segments(ID), RETRANSCRIBED);
  }
}

TEST_F(BusyMeetingTest, AnEditMadeOnTheBusyDeviceAfterASideWaitsLetsTheSideGo) {
  ASSERT_NO_FATAL_FAILURE(edit_on_c());
  // B pulls C's version while it transcribes: C's side waits for the work.
  b.sync();
  b.use();
  ASSERT_TRUE(fs::exists(config::data_dir() / "sync.waiting.json"));
  // Then the user renames it on B, still during the work.
  ASSERT_TRUE(session::set_session_title(ID, "Renomeada em B depois").ok());
  touch_later(session::record_path(ID).value());
  record_user_edit(ID);

  ASSERT_NO_FATAL_FAILURE(finish_work_on_b());
  for (Device* device : {&b, &a, &c, &b, &a, &c}) sync_in_new_process(*device);
  EXPECT_EQ(store.get("meeting", ID)->payload["record"]["title"], "Renomeada em B depois");
  for (Device* device : {&a, &b, &c}) {
    device->use();
    EXPECT_EQ(session::load_session_record(ID)->title, "Renomeada em B depois");
    EXPECT_EQ(session::load_segments(ID), RETRANSCRIBED);
  }
  b.use();
  EXPECT_FALSE(fs::exists(config::data_dir() / "sync.waiting.json"));
}

// Every file of the meeting on the device in use dated `ago` before now.
void date_meeting(const std::string& id, std::chrono::minutes ago) {
  const auto at = fs::file_time_type::clock::now() - ago;
  for (const fs::path& path : session::session_file_paths(id)) {
    std::error_code missing;
    fs::last_write_time(path, at, missing);
  }
}

TEST_F(BusyMeetingTest, AVersionMadeAfterTheWorkEndedBeatsTheOlderSideThatWaitedForIt) {
  using std::chrono::minutes;
  // Each device exchanged the meeting an hour ago, so that what follows can
  // happen in the past of the run that weighs it.
  for (Device* device : {&a, &b, &c}) {
    device->use();
    date_meeting(ID, minutes(60));
    const std::int64_t exchanged = local_meeting_mtime_ms(config::notes_dir(), config::transcripts_dir(), ID);
    ASSERT_NO_FATAL_FAILURE(change_sync_state([&](SyncState& state) { state.meetings[ID] = exchanged; }));
  }
  // C renames it 40 minutes ago, while B transcribes it: C's side waits on B.
  c.use();
  ASSERT_TRUE(session::set_session_title(ID, "Renomeada em C").ok());
  ASSERT_TRUE(session::write_private_notes(ID, "notas de C").ok());
  date_meeting(ID, minutes(40));
  record_user_edit(ID);
  sync_in_new_process(c);
  sync_in_new_process(b);
  // B's work ends 30 minutes ago; A renames it 10 minutes ago, after that.
  ASSERT_NO_FATAL_FAILURE(finish_work_on_b());
  date_meeting(ID, minutes(30));
  a.use();
  ASSERT_TRUE(session::set_session_title(ID, "Renomeada em A depois").ok());
  date_meeting(ID, minutes(10));
  record_user_edit(ID);
  sync_in_new_process(a);

  // B takes C's waiting side, then pulls A's later version in the same run.
  for (Device* device : {&b, &a, &c, &b}) sync_in_new_process(*device);
  const auto stored = store.get("meeting", ID);
  ASSERT_TRUE(stored && !stored->deleted);
  EXPECT_EQ(stored->payload["record"]["title"], "Renomeada em A depois");
  for (Device* device : {&a, &b, &c}) {
    device->use();
    EXPECT_EQ(session::load_session_record(ID)->title, "Renomeada em A depois");
  }
}

TEST_F(SyncRunTest, AStartUpPullDuringARetranscriptionOfANeverExchangedMeetingKeepsTheUsersNewerNotes) {
  Device a("a@x");
  Device b("a@x");
  b.sync();
  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Original"));
  make_an_hour_old(ID);
  a.sync();
  // B, which synchronised before, gets the meeting as a copy of A's files,
  // which it never exchanged; the user adds to its private notes and starts
  // a new transcription before the start-up pull.
  a.use();
  const fs::path a_data = config::data_dir();
  const std::vector<fs::path> files = session::session_file_paths(ID);
  b.use();
  for (const fs::path& from : files) {
    if (!fs::exists(from)) continue;
    const fs::path to = config::data_dir() / fs::relative(from, a_data);
    ASSERT_TRUE(write_atomic(to, read_file(from)).ok());
    fs::last_write_time(to, fs::last_write_time(from));
  }
  b.use();
  ASSERT_TRUE(session::write_private_notes(ID, "só minhas, e mais de B").ok());
  record_user_edit(ID);
  ASSERT_TRUE(start_transcribing_again(b, ID));
  b.sync();

  // The work ends; every device then has the user's notes.
  ASSERT_TRUE(end_transcribing(b, ID));
  for (Device* device : {&b, &a, &b}) {
    restart(*device);
    device->sync();
  }
  for (Device* device : {&a, &b}) {
    device->use();
    EXPECT_EQ(read_file(session::private_notes_path(ID).value()), "só minhas, e mais de B");
  }
  EXPECT_EQ(store.get("meeting", ID)->payload["private_notes"], "só minhas, e mais de B");
}

// A side that waited for work on a meeting a run had left in part, once the
// work ends, with the user's edits since: the edits stay, and the side writes
// only the private notes the run never wrote; a side that came to a whole
// meeting gives way to the edits altogether.
TEST_F(SyncRunTest, ASideThatCameToAMeetingLeftInPartCompletesItAroundTheUsersEdits) {
  struct Case {
    const char* name;
    bool in_part;
    std::optional<std::string> users_notes;  // none: the run never wrote them
    std::string expected_notes;
  };
  const std::vector<Case> cases = {
      {"left in part without its private notes", true, std::nullopt, "notas do serviço"},
      {"left in part, the private notes rewritten by the user", true, "minhas novas", "minhas novas"},
      {"a whole meeting", false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device a("a@x");
    a.use();
    ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "Original"));
    make_an_hour_old(ID);
    a.sync();
    ASSERT_TRUE(session::set_session_title(ID, "Renomeada em A").ok());
    if (c.users_notes) {
      ASSERT_TRUE(session::write_private_notes(ID, *c.users_notes).ok());
    } else {
      fs::remove(session::private_notes_path(ID).value());
    }
    record_user_edit(ID);
    Json side{{"title", "Do serviço"}, {"private_notes", "notas do serviço"}, {"updated_at", now_ms() - 60'000}};
    if (c.in_part) side["in_part"] = true;
    ASSERT_TRUE(write_atomic(config::data_dir() / "sync.waiting.json", json_pretty(Json{{ID, side}})).ok());

    a.sync();
    EXPECT_EQ(session::load_session_record(ID)->title, "Renomeada em A");
    const auto notes = read_text_file(session::private_notes_path(ID).value());
    EXPECT_EQ(notes ? *notes : std::string(), c.expected_notes);
    EXPECT_FALSE(fs::exists(config::data_dir() / "sync.waiting.json"));
    EXPECT_EQ(store.get("meeting", ID)->payload["record"]["title"], "Renomeada em A");
    EXPECT_EQ(store.get("meeting", ID)->payload["private_notes"], c.expected_notes);
    config::set_profile_dir_override(std::nullopt);
  }
}

}  // namespace
}  // namespace orlavine::sync
