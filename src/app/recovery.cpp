#include "app/recovery.h"

#include <filesystem>
#include <system_error>

#include "config/paths.h"
#include "app/package_arg.h"
#include "app/texts.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "session/ids.h"

namespace orlavine::app {

namespace fs = std::filesystem;
using session::SessionRecord;
using session::SessionState;

namespace {

// The record in `file`, when it is one that recovery may touch.
std::optional<SessionRecord> read_record_file(const fs::directory_entry& entry) {
  const fs::path& file = entry.path();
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

std::vector<RecoveredMeeting> recover_interrupted_sessions() {
  std::vector<RecoveredMeeting> recovered;
  std::error_code ec;
  fs::directory_iterator it(config::notes_dir(), ec);
  if (ec) return recovered;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto record = read_record_file(*it);
    if (!record) continue;
    if (record->state != SessionState::Recording && record->state != SessionState::Processing) continue;
    auto channels = session::find_recoverable_channels(record->id);
    if (!channels.empty()) {
      record->state = SessionState::Processing;
      record->progress = std::string(RECOVERED_PROGRESS);
      (void)session::save_session_record(*record);
      recovered.push_back(RecoveredMeeting{std::move(*record), std::move(channels)});
    } else {
      record->state = SessionState::Error;
      record->error = tr(INTERRUPTED_ERROR_PT, INTERRUPTED_ERROR_EN);
      record->progress = std::string(INTERRUPTED_PROGRESS);
      (void)session::save_session_record(*record);
    }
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
