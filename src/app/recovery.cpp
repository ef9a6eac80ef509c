#include "app/recovery.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "config/paths.h"
#include "app/package_arg.h"
#include "app/texts.h"
#include "commands/current_recording.h"
#include "commands/recording.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "session/file_caches.h"
#include "session/ids.h"
#include "transcribe/disk_reserve.h"

namespace orlavine::app {

namespace fs = std::filesystem;
using session::SessionRecord;
using session::SessionState;

namespace {

// The record in `file`, when it is one that recovery may touch.
std::optional<SessionRecord> read_record_file(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto ext = path_extension(name);
  if (!ext || *ext != "json") return std::nullopt;
  auto text = read_text_file(file);
  if (!text.ok()) return std::nullopt;
  auto record = session::parse_session_record(*text);
  if (!record.ok()) return std::nullopt;
  // Every path recovery builds comes from the id: a record whose id names
  // another file (or leaves the folder) is not this file's meeting.
  const std::string_view stem = std::string_view(name).substr(0, name.size() - 5);
  if (!session::is_plain_session_id(record->id) || record->id != stem) return std::nullopt;
  return std::move(record).value();
}

}  // namespace

namespace {

// Whether the meeting belongs to this process: being recorded (from the start
// of its capture) or handed to a transcription. A stop clears the recording
// mark and marks the transcription under the manager's lock, so one of the two
// always holds until the meeting has left `recording` and `processing`.
bool in_use(session::SharedSessionManager& sessions, const std::string& id) {
  if (commands::CURRENT_RECORDING_ID.is(id)) return true;
  auto manager = session::lock_session_manager(sessions);
  return (manager->current && manager->current->id == id) || manager->transcribing.contains(id);
}

}  // namespace

void give_back_left_reserves(session::SharedSessionManager& sessions) {
  const fs::path data = config::data_dir();
  const bool recording = commands::CURRENT_RECORDING_ID.get().has_value() ||
                         session::lock_session_manager(sessions)->current.has_value();
  // The names themselves are removed, never what a link there points at.
  if (!recording) (void)remove_file(data / commands::DISK_RESERVE_NAME);
  const auto names = folder_names(data);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(transcribe::TRANSCRIPT_RESERVE_PREFIX)) continue;
    const std::string id = name.substr(transcribe::TRANSCRIPT_RESERVE_PREFIX.size());
    if (!in_use(sessions, id)) (void)remove_file(data / name);
  }
}

std::vector<RecoveredMeeting> recover_interrupted_sessions(session::SharedSessionManager& sessions) {
  std::vector<RecoveredMeeting> recovered;
  // The library's records (taken from its index where their files did not
  // change) name the candidates; each is read again from its own file.
  for (const session::SharedRecord& candidate : session::library_records()) {
    if (candidate->state != SessionState::Recording && candidate->state != SessionState::Processing) continue;
    if (!session::is_plain_session_id(candidate->id)) continue;
    auto listed = read_record_file(config::notes_dir() / (candidate->id + ".json"));
    if (!listed) continue;
    if (listed->state != SessionState::Recording && listed->state != SessionState::Processing) continue;
    if (in_use(sessions, listed->id)) continue;
    // Decided again on the record as it is now, under its record lock: a
    // recording started since the listing marks itself before its record is
    // written, and a finished transcription has moved the state on.
    std::optional<RecoveredMeeting> queued;
    bool claimed = false;
    auto updated = session::update_session_record(listed->id, [&](SessionRecord& record) -> Status {
      if (record.state != SessionState::Recording && record.state != SessionState::Processing) return Err("");
      if (commands::CURRENT_RECORDING_ID.is(record.id)) return Err("");
      claimed = true;
      auto channels = session::find_recoverable_channels(record.id);
      if (!channels.empty()) {
        record.state = SessionState::Processing;
        record.progress = std::string(RECOVERED_PROGRESS);
        queued = RecoveredMeeting{record, std::move(channels)};
      } else {
        record.state = SessionState::Error;
        record.error = tr(INTERRUPTED_ERROR_PT, INTERRUPTED_ERROR_EN);
        record.progress = std::string(INTERRUPTED_PROGRESS);
      }
      return Ok();
    });
    (void)updated;  // a failed save still queues the meeting, from the record as read
    if (claimed && queued) recovered.push_back(std::move(*queued));
  }
  return recovered;
}

session::WorkerJob recovery_job(RecoveredMeeting meeting) {
  session::WorkerJob job;
  job.record = std::move(meeting.record);
  for (auto& c : meeting.channels) job.channels.emplace_back(std::move(c.channel), std::move(c.path));
  return job;
}

void enqueue_recovered_job(session::SharedSessionManager& sessions, session::WorkerJob job) {
  auto manager = session::lock_session_manager(sessions);
  manager->transcribing.insert(job.record.id);
  (void)manager->worker_tx.send(std::move(job));
}

}  // namespace orlavine::app
