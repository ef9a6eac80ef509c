/*
 * Runs start-up recovery over record files and audio files laid out in a temporary home. A test
 * puts JSON records in the notes folder and WAV files in the recordings folder, calls
 * recover_interrupted_sessions, then checks both the returned list and what is now on disk. What
 * this process still owns is told by two pieces of shared state: CURRENT_RECORDING_ID, which
 * outlives a test and must be cleared by whoever sets it, and the manager's transcribing set. The
 * last test uses the same two to decide which reserve files give_back_left_reserves may delete.
 */
#include "app/recovery.h"

#include <gtest/gtest.h>

#include "commands/current_recording.h"
#include "config/paths.h"
#include "support/temp_home.h"

namespace orlavine::app {
namespace {

namespace fs = std::filesystem;
using session::SessionRecord;
using session::SessionState;
using testing::read_file;
using testing::write_file;

class RecoveryTest : public testing::TempHomeTest {
 protected:
  // The progress text is one that recovery replaces, so an untouched record can be told from a
  // rewritten one.
  static SessionRecord record(const std::string& id, SessionState state) {
    SessionRecord r;
    r.id = id;
    r.title = "Reunião " + id;
    r.state = state;
    r.started_at = 1700000000.5;
    r.progress = "Gravando…";
    return r;
  }
  static fs::path note(const std::string& name) { return config::notes_dir() / name; }
  // Without a file name the record goes to its own id plus ".json"; passing one builds a record
  // whose name and id disagree.
  static void put(const SessionRecord& r, const std::string& file = "") {
    write_file(note(file.empty() ? r.id + ".json" : file), session::session_record_to_json(r));
  }
  static void wav(const std::string& id, const std::string& channel, size_t bytes) {
    // The content is just the letter w repeated, with no WAV header, so in these tests it is the
    // file's size that decides whether audio can be recovered.
    write_file(config::recordings_dir() / (id + "_" + channel + ".wav"), std::string(bytes, 'w'));
  }
  std::shared_ptr<session::SharedSessionManager> sessions_ = session::create_session_manager().manager;

  static SessionRecord load(const std::string& file) {
    // A parse failure is recorded and an empty record returned, so the test goes on to its
    // comparison instead of reading a result that is not there.
    auto r = session::parse_session_record(read_file(note(file)));
    EXPECT_TRUE(r.ok()) << file;
    return r.ok() ? *r : SessionRecord{};
  }
};

TEST_F(RecoveryTest, MicrophoneAudioAloneIsQueuedAgain) {
  const std::string id = "20250301-101500-123";
  put(record(id, SessionState::Recording));
  // One byte above the limit: 1025 bytes count as audio, while the 1024 in the next test do not.
  wav(id, "voce", 1025);

  const auto recovered = recover_interrupted_sessions(*sessions_);

  SessionRecord expected = record(id, SessionState::Processing);
  expected.progress = "Na fila para transcrição (retomada)…";
  EXPECT_EQ(load(id + ".json"), expected);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].record, expected);
  EXPECT_EQ(recovered[0].channels,
            (std::vector<session::RecoverableChannel>{{"voce", config::recordings_dir() / (id + "_voce.wav")}}));
}

TEST_F(RecoveryTest, NoAudioMarksTheMeetingFailedInPortuguese) {
  const std::string id = "20250301-101500-124";
  put(record(id, SessionState::Processing));
  wav(id, "voce", 1024);
  wav(id, "outros", 44);

  EXPECT_TRUE(recover_interrupted_sessions(*sessions_).empty());

  // Only state, error and progress may change; the comparison of whole records also covers the id,
  // title and start time.
  SessionRecord expected = record(id, SessionState::Error);
  expected.error = "Sessão interrompida sem áudio recuperável.";
  expected.progress = "Interrompida.";
  EXPECT_EQ(load(id + ".json"), expected);
}

TEST_F(RecoveryTest, FinishedRecordsAndOtherFilesAreLeftAlone) {
  const std::string done = "20250301-090000-000", failed = "20250301-090000-001", idle = "20250301-090000-002",
                    upper = "20250301-090000-003";
  put(record(done, SessionState::Done));
  put(record(failed, SessionState::Error));
  put(record(idle, SessionState::Idle));
  // Upper-case extension, private notes, AI notes: not record files.
  put(record(upper, SessionState::Recording), upper + ".JSON");
  write_file(note(upper + ".md"), "# nota");
  write_file(note(upper + ".private.md"), "minhas notas");
  write_file(note(".json"), session::session_record_to_json(record("x", SessionState::Recording)));
  write_file(note("broken.json"), "{ not json");
  write_file(note("latin1.json"), "\xff\xfe");
  fs::create_directories(note("folder.json"));
  // Each id gets enough audio to be recoverable, so none of these records can be passed over
  // merely for lack of it.
  for (const auto& id : {done, failed, idle, upper}) wav(id, "voce", 5000);

  std::map<fs::path, std::string> before;
  for (const auto& e : fs::directory_iterator(config::notes_dir())) {
    // folder.json is left out here because it is a directory and has no bytes to compare.
    if (e.is_regular_file()) before[e.path()] = read_file(e.path());
  }

  EXPECT_TRUE(recover_interrupted_sessions(*sessions_).empty());

  for (const auto& [path, bytes] : before) EXPECT_EQ(read_file(path), bytes) << path;
}

TEST_F(RecoveryTest, RecordsWhoseIdIsNotTheirFileNameAreSkipped) {
  // A record that would point recovery at files outside the data folder.
  const fs::path outside = config::profile_dir() / "outside";
  // The id is joined to the folder as it stands, so its ".." parts lead out of the recordings
  // folder.
  wav("../../outside/x", "voce", 5000);
  put(record("../../outside/x", SessionState::Recording), "escape.json");
  // A plain id, but another meeting's (it has audio).
  const std::string other = "20250301-110000-000";
  wav(other, "voce", 5000);
  put(record(other, SessionState::Recording), "20250301-120000-000.json");
  const std::string escape_before = read_file(note("escape.json"));
  const std::string mismatch_before = read_file(note("20250301-120000-000.json"));

  EXPECT_TRUE(recover_interrupted_sessions(*sessions_).empty());

  EXPECT_EQ(read_file(note("escape.json")), escape_before);
  EXPECT_EQ(read_file(note("20250301-120000-000.json")), mismatch_before);
  // Saving under the record's id instead of its file name would create this file.
  EXPECT_FALSE(fs::exists(note(other + ".json")));
  EXPECT_FALSE(fs::exists(config::profile_dir() / "outside" / "x.json"));
}

TEST_F(RecoveryTest, SeveralMeetingsAndAMissingFolder) {
  EXPECT_TRUE(recover_interrupted_sessions(*sessions_).empty());  // no notes folder yet

  const std::string a = "20250301-080000-000", b = "20250301-080000-001";
  put(record(a, SessionState::Recording));
  put(record(b, SessionState::Processing));
  wav(a, "outros", 2048);
  wav(b, "voce", 2048);
  wav(b, "outros", 2048);
  auto recovered = recover_interrupted_sessions(*sessions_);
  ASSERT_EQ(recovered.size(), 2u);
  // Directory listing order is unspecified, so the results are sorted by id before being checked
  // by position.
  std::sort(recovered.begin(), recovered.end(),
            [](const auto& x, const auto& y) { return x.record.id < y.record.id; });
  EXPECT_EQ(recovered[0].channels.size(), 1u);
  EXPECT_EQ(recovered[0].channels[0].channel, "outros");
  ASSERT_EQ(recovered[1].channels.size(), 2u);
  EXPECT_EQ(recovered[1].channels[0].channel, "voce");
}

TEST_F(RecoveryTest, MeetingsOfThisProcessAreLeftAlone) {
  // One just started (marked before its capture opened its files), one
  // stopped and handed to the worker, one whose re-transcription runs.
  const std::string started = "20250301-130000-000", stopped = "20250301-130000-001",
                    retranscribing = "20250301-130000-002";
  for (const auto& id : {started, stopped, retranscribing}) {
    put(record(id, id == started ? SessionState::Recording : SessionState::Processing));
    wav(id, "voce", 5000);
  }
  // This one must change to Error, which shows that recovery did run and did not simply skip
  // everything.
  put(record("20250301-130000-003", SessionState::Recording));  // an earlier run's, without audio
  commands::CURRENT_RECORDING_ID.set(started);
  {
    // The block drops the lock before recovery is handed the same manager.
    auto manager = session::lock_session_manager(*sessions_);
    manager->transcribing.insert(stopped);
    manager->transcribing.insert(retranscribing);
  }
  std::map<std::string, std::string> before;
  for (const auto& id : {started, stopped, retranscribing}) before[id] = read_file(note(id + ".json"));

  EXPECT_TRUE(recover_interrupted_sessions(*sessions_).empty());
  // Cleared before the checks, since this value is global and would otherwise carry over into
  // later tests.
  commands::CURRENT_RECORDING_ID.clear();

  for (const auto& [id, bytes] : before) EXPECT_EQ(read_file(note(id + ".json")), bytes) << id;
  EXPECT_EQ(load("20250301-130000-003.json").state, SessionState::Error);
}

}  // namespace
}  // namespace orlavine::app

namespace orlavine::app {
namespace {

// Room a killed run set aside is given back at the next start; what this
// process still holds is not, and a link at the name is removed, not followed.
TEST_F(RecoveryTest, RoomLeftByAKilledRunIsGivenBack) {
  const fs::path data = config::data_dir();
  const fs::path recording_reserve = data / ".reserva-gravacao";
  const fs::path left = data / ".reserva-transcricao-20250301-101500-123";
  const fs::path held = data / ".reserva-transcricao-20250301-111500-123";
  const fs::path elsewhere = home_.path() / "elsewhere";

  struct Case {
    std::string name;
    bool recording;  // a recording of this process runs
    bool link;       // the recording's reserve is a link to a file elsewhere
  };
  const Case cases[] = {{"left by a kill", false, false}, {"a recording runs", true, false}, {"a link", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(elsewhere, "keep");
    // The round with a running recording leaves its reserve in place, and create_symlink fails on
    // a name already taken. fs::remove deletes a link itself, not its target.
    fs::remove(recording_reserve);
    if (c.link) {
      fs::create_symlink(elsewhere, recording_reserve);
    } else {
      write_file(recording_reserve, std::string(4096, '\0'));
    }
    write_file(left, std::string(4096, '\0'));
    write_file(held, std::string(4096, '\0'));
    if (c.recording) commands::CURRENT_RECORDING_ID.set("20250301-121500-123");
    // The lock is a temporary that ends with this statement, so it is free again before the call
    // below. The id matches the end of the held file's name; the one in left is never inserted.
    lock_session_manager(*sessions_)->transcribing.insert("20250301-111500-123");

    give_back_left_reserves(*sessions_);
    commands::CURRENT_RECORDING_ID.clear();
    lock_session_manager(*sessions_)->transcribing.clear();

    // symlink_status looks at the link itself, so even a dangling link would count as present. The
    // reserve should survive only in the round where a recording runs, hence c.recording as the
    // expected value.
    EXPECT_EQ(fs::exists(fs::symlink_status(recording_reserve)), c.recording);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_EQ(read_file(elsewhere), "keep");
  }
}

}  // namespace
}  // namespace orlavine::app
