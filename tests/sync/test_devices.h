// Devices for the synchronisation tests: data folders signed in to one fake
// account, sharing one fake service, and what the tests build their meetings
// and look at the wire with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "config/paths.h"
#include "core/fs.h"
#include "fakes/fake_service.h"
#include "fakes/fake_sync.h"
#include "platform/fake/fake_credential_store.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/session_manager.h"
#include "session/store.h"
#include "session/transcript.h"
#include "support/temp_home.h"
#include "sync/protocol.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"

namespace orlavine::sync::testing {

namespace fs = std::filesystem;
using orlavine::testing::FakeService;
using orlavine::testing::read_file;
using orlavine::testing::write_file;
using session::SessionRecord;
using session::SessionState;

inline constexpr const char* TOKEN = "tok-sync";

// The fake service's synchronisation side. A test during which the fake
// refused a request as not conforming fails, whatever else it looked at.
class FakeSync : public orlavine::testing::FakeSync {
 public:
  using orlavine::testing::FakeSync::FakeSync;
  FakeSync(const FakeSync&) = delete;
  FakeSync& operator=(const FakeSync&) = delete;
  ~FakeSync() {
    for (const std::string& refusal : refusals()) ADD_FAILURE() << "the fake service refused " << refusal;
  }
};

// One data folder signed in to the shared fake account: a device.
struct Device {
  explicit Device(const std::string& email, const std::string& token = TOKEN)
      : config(Json{{"account", {{"email", email}}}}) {
    (void)credentials.write(config::ACCOUNT_CREDENTIAL, token);
  }
  // Points the data-folder paths at this device.
  void use() const { config::set_profile_dir_override(home.path()); }
  void sync() {
    use();
    sync_once(SyncEnv{config, credentials, events, sessions.manager.get(), pull_bound, PULL_PAGES_PER_RUN,
                      clock != nullptr ? *clock : SystemClock::instance()});
  }
  std::vector<std::string> changed_ids() const {
    std::vector<std::string> ids;
    for (const auto& [name, payload] : events.events()) {
      if (name == "session:changed") ids.push_back(payload.get<std::string>());
    }
    return ids;
  }

  orlavine::testing::TempDir home;
  config::Config config;
  platform::FakeCredentialStore credentials;
  platform::RecordingEventSink events;
  session::NewSessionManager sessions = session::create_session_manager();
  std::size_t pull_bound = PULL_REPLY_BOUND;
  // The device's own clock, where it is not this machine's.
  const Clock* clock = nullptr;
};

// A process of its own for the device: nothing of the last one's work is in memory.
inline void restart(Device& device) { device.sessions = session::create_session_manager(); }

// The device, restarted, transcribes the meeting again: the work holds it
// until the test lets it go.
inline ::testing::AssertionResult start_transcribing_again(Device& device, const std::string& id) {
  restart(device);
  device.use();
  session::lock_session_manager(*device.sessions.manager)->transcribing.insert(id);
  const auto marked = session::update_session_record(id, [](SessionRecord& r) {
    r.state = SessionState::Processing;
    return Ok();
  });
  if (!marked.ok()) return ::testing::AssertionFailure() << marked.error().full_text();
  return ::testing::AssertionSuccess();
}

// The device's work on the meeting ends, in a new process: the record is done.
inline ::testing::AssertionResult end_transcribing(Device& device, const std::string& id) {
  restart(device);
  device.use();
  const auto done = session::update_session_record(id, [](SessionRecord& r) {
    r.state = SessionState::Done;
    return Ok();
  });
  if (!done.ok()) return ::testing::AssertionFailure() << done.error().full_text();
  return ::testing::AssertionSuccess();
}

// Every meeting of these tests started at this time: a pulled meeting is the
// same meeting as a local one of its id only when it started at the same time.
inline constexpr double STARTED_AT = 1700000000.5;

inline SessionRecord done_record(const std::string& id, const std::string& title) {
  SessionRecord record;
  record.id = id;
  record.title = title;
  record.state = SessionState::Done;
  record.started_at = STARTED_AT;
  record.ended_at = 1700000600.5;
  record.duration_seconds = 600.0;
  record.progress = "Concluído";
  return record;
}

// Without the flush to disk of the store's writes, for tests that need hundreds.
inline void write_record_quickly(const SessionRecord& record) {
  write_file(session::record_path(record.id).value(), session::session_record_to_json(record));
}

// A finished meeting with every file the synchronisation carries.
inline void record_meeting(const std::string& id, const std::string& title) {
  ASSERT_TRUE(session::save_session_record(done_record(id, title)).ok());
  ASSERT_TRUE(write_atomic(session::note_path(id).value(), "# Nota\n").ok());
  ASSERT_TRUE(write_atomic(session::private_notes_path(id).value(), "só minhas").ok());
  ASSERT_TRUE(session::write_transcript(id, {{0.0, 1.5, "Você", "voce", "Olá"}}).ok());
  ASSERT_TRUE(session::write_participants(id, {{"Ana"}, {{"Ana", 0.0, 1.0}}}).ok());
}

// A finished meeting whose transcript holds `utterances` sentences, about 130
// bytes each on the wire.
inline void record_long_meeting(const std::string& id, const std::string& title, std::size_t utterances) {
  record_meeting(id, title);
  std::vector<session::Segment> segments;
  for (std::size_t i = 0; i < utterances; ++i) {
    const double at = 2.0 * static_cast<double>(i);
    segments.push_back({at, at + 1.5, "Você", "voce",
                        fmt::format("Frase {} de {}, longa o bastante para pesar na página.", i, id)});
  }
  ASSERT_TRUE(session::write_transcript(id, segments).ok());
}

// What the synchronisation carries of a meeting, as this device reads it.
struct MeetingFiles {
  std::optional<SessionRecord> record;
  std::string note;
  std::string private_notes;
  std::vector<session::Segment> segments;
  std::optional<session::Participants> participants;
  bool operator==(const MeetingFiles&) const = default;
};

inline MeetingFiles meeting_files(const std::string& id) {
  MeetingFiles files;
  if (auto record = session::load_session_record(id)) files.record = *record;
  if (auto note = read_text_file(session::note_path(id).value())) files.note = *note;
  if (auto notes = read_text_file(session::private_notes_path(id).value())) files.private_notes = *notes;
  files.segments = session::load_segments(id);
  files.participants = session::load_participants(id);
  return files;
}

// Moves a file's modification time a second ahead, so a change made within the
// same millisecond as the last exchange still counts as newer.
inline void touch_later(const fs::path& path) {
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
}

// A pulled payload whose record reads as a record.
inline Json pulled_meeting(const std::string& id, const std::string& title) {
  return Json{{"record", {{"id", id}, {"title", title}, {"state", "done"}, {"started_at", STARTED_AT}}}};
}

// One meeting item of a pull reply; a null payload makes it a deletion.
inline std::string pulled_item(const std::string& id, std::int64_t at, const Json& payload) {
  return sync_json(Json{{"deleted", payload.is_null()}, {"id", id}, {"kind", "meeting"}, {"payload", payload},
                        {"updated_at", at}});
}

// Moves the modification times of the meeting's files an hour back, as if it
// had been recorded then.
inline void make_an_hour_old(const std::string& id) {
  for (const fs::path& path : session::session_file_paths(id)) {
    std::error_code missing;
    const auto at = fs::last_write_time(path, missing);
    if (!missing) fs::last_write_time(path, at - std::chrono::hours(1));
  }
}

// One load-change-save of sync.json, as a test sets the scene.
inline void change_sync_state(const std::function<void(SyncState&)>& change) {
  SyncState state = sync_state_load();
  change(state);
  ASSERT_TRUE(sync_state_save(state).ok());
}

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::vector<orlavine::testing::RecordedRequest> pushes(const FakeService& service) {
  std::vector<orlavine::testing::RecordedRequest> out;
  for (auto& request : service.requests()) {
    if (request.path == "/v1/sync/push") out.push_back(request);
  }
  return out;
}

inline std::vector<std::string> pushed_ids(const orlavine::testing::RecordedRequest& request) {
  std::vector<std::string> ids;
  const Json body = Json::parse(request.body);
  for (const auto& item : body["items"]) ids.push_back(item["id"].get<std::string>());
  return ids;
}

// Every file under `root` with its bytes, to show what a run wrote.
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
  }
  return files;
}

class SyncRunTest : public ::testing::Test {
 protected:
  void TearDown() override { config::set_profile_dir_override(std::nullopt); }

  FakeService service;
  FakeSync store{service};
};

}  // namespace orlavine::sync::testing
