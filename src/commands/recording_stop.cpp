#include <fmt/core.h>

#include "config/paths.h"
#include "commands/current_recording.h"
#include "commands/recording.h"
#include "commands/recording_support.h"
#include "core/i18n.h"
#include "core/log.h"
#include "session/deletion.h"
#include "session/files.h"
#include "session/store.h"
#include "transcribe/worker.h"

namespace orlavine::commands {
namespace {

std::string no_recording_text() { return tr("Nenhuma gravação em andamento.", "No recording in progress."); }

// Holds the gate for an end and lets it go once, early or at the end of scope.
class EndClaim {
 public:
  explicit EndClaim(RecordingGate& gate) : gate_(gate) { gate_.begin_end(); }
  ~EndClaim() { release(); }
  void release() {
    if (held_) gate_.release();
    held_ = false;
  }

 private:
  RecordingGate& gate_;
  bool held_ = true;
};

// The recordings of the channels that captured signal, for those whose file is there.
std::vector<session::ChannelWav> captured_channels(const std::string& id, const std::vector<std::string>& names) {
  std::vector<session::ChannelWav> out;
  for (const std::string& name : names) {
    auto path = session::recording_path(id, name, ".wav");
    if (path && session::metadata_readable(*path)) out.emplace_back(name, std::move(*path));
  }
  return out;
}

// Whatever reached the disk, when the capture could not say what it captured.
std::vector<session::ChannelWav> recorded_channels(const std::string& id) {
  std::vector<session::ChannelWav> out;
  for (auto& found : session::find_recoverable_channels(id)) out.emplace_back(found.channel, std::move(found.path));
  return out;
}

void save_roster(Clock& clock, const std::string& id, std::optional<session::TeamsWatchHandle> handle) {
  if (!handle) return;
  auto joined = detail::run_blocking([&clock, h = std::make_shared<session::TeamsWatchHandle>(std::move(*handle))]() {
    h->stop->store(true);
    std::optional<session::Participants> participants;
    if (h->thread) {
      // A reader stuck in the other application must not hold the stop up.
      bool late = false;
      participants = h->thread->join_until(clock, clock.now() + ROSTER_JOIN_LIMIT, late);
      if (late) {
        logf("teams-watch", "leitor não terminou em {} s; seguindo sem participantes",
             std::chrono::duration_cast<std::chrono::seconds>(ROSTER_JOIN_LIMIT).count());
      }
    }
    return Result<session::Participants>(participants.value_or(session::Participants{}));
  });
  if (!joined) {
    logf("teams-watch", "{}", joined.error().short_text());
    return;
  }
  if (joined->roster.empty()) return;
  if (auto written = session::write_participants(id, *joined); !written) {
    logf("teams-watch", "salvar participantes: {}", written.error().full_text());
  }
}

// Takes what lives exactly as long as a recording out of the manager (the
// caller holds the lock): the live transcription, the roster watcher, and the
// silence and call-end watches, which are dropped.
void take_companions(session::SessionManager& manager, std::unique_ptr<session::LiveTranscriptionHandle>& live,
                     std::optional<session::TeamsWatchHandle>& roster) {
  live = std::move(manager.live_transcription);
  if (manager.teams_watch_handle) {
    roster.emplace(std::move(*manager.teams_watch_handle));
    manager.teams_watch_handle.reset();
  }
  manager.silence_watch.reset();
  manager.call_end_watch.reset();
}

}  // namespace

Result<session::SessionRecord> stop_recording_core(RecordingApp& app, session::SharedSessionManager& sessions) {
  Clock& clock = *app.clock;
  EndClaim claim(app.gate);

  auto stopped = detail::run_blocking([] { return audio::stop_capture(); });

  session::SessionRecord record;
  std::unique_ptr<session::LiveTranscriptionHandle> live;
  std::optional<session::TeamsWatchHandle> roster;
  {
    auto manager = session::lock_session_manager(sessions);
    if (!manager->current) {
      if (!stopped) return Err(std::move(stopped).error().short_text());
      return Err(no_recording_text());
    }
    record = std::move(*manager->current);
    manager->current.reset();
    // Capture has closed the meeting's files: it may be deleted from now on.
    CURRENT_RECORDING_ID.clear();
    take_companions(*manager, live, roster);
    if (live) live->signal_stop();
    record.ended_at = detail::unix_seconds(clock.wall_now());
    record.duration_seconds = *record.ended_at - record.started_at;
    record.state = session::SessionState::Processing;
    record.progress = std::string(transcribe::PROGRESS_QUEUED);
    manager->transcribing.insert(record.id);
  }
  claim.release();

  // A capture that failed to stop still left its files: the recording goes on
  // to the worker with what is on disk instead of staying unstoppable.
  std::vector<session::ChannelWav> channels;
  if (stopped) {
    channels = captured_channels(record.id, *stopped);
  } else {
    logf("audio", "falha ao parar a captura de {}: {}; seguindo com os arquivos gravados", record.id,
         stopped.error().full_text());
    channels = recorded_channels(record.id);
  }

  // The capture has stopped writing: the room kept since the start now takes
  // the stopped record, should the recording have filled the disk.
  release_disk_reserve();

  // Through the store's per-meeting update, so an edit made while recording
  // (the title) is kept.
  const session::SessionRecord closed = record;
  auto saved = session::update_session_record(record.id, [&closed](session::SessionRecord& stored) {
    stored.ended_at = closed.ended_at;
    stored.duration_seconds = closed.duration_seconds;
    stored.state = closed.state;
    stored.progress = closed.progress;
    return Ok();
  });
  if (!saved) {
    {
      auto manager = session::lock_session_manager(sessions);
      manager->transcribing.erase(record.id);
    }
    roster.reset();
    live.reset();
    return Err(std::move(saved).error().short_text());
  }
  record = std::move(*saved);

  emit_session_update(*app.events, record);
  save_roster(clock, record.id, std::move(roster));

  {
    auto manager = session::lock_session_manager(sessions);
    // A closed queue drops the job, live transcription and all.
    (void)manager->worker_tx.send(session::WorkerJob{record, std::move(channels), std::move(live)});
  }
  return record;
}

bool cancel_recording_core(RecordingApp& app, session::SharedSessionManager& sessions) {
  EndClaim claim(app.gate);
  std::string id;
  std::unique_ptr<session::LiveTranscriptionHandle> live;
  std::optional<session::TeamsWatchHandle> roster;
  {
    auto manager = session::lock_session_manager(sessions);
    if (!manager->current) return false;
    id = manager->current->id;
    manager->current.reset();
    take_companions(*manager, live, roster);
  }
  // Discarded outside the lock: ending the live tasks may wait.
  live.reset();
  roster.reset();
  (void)detail::run_blocking([] { return audio::stop_capture(); });
  CURRENT_RECORDING_ID.clear();
  claim.release();
  release_disk_reserve();
  session::delete_session_files(id);
  return true;
}

void keep_recording(RecordingApp& app, session::SharedSessionManager& sessions) {
  auto manager = session::lock_session_manager(sessions);
  if (manager->silence_watch) {
    *manager->silence_watch->last_speech->lock_even_if_poisoned() = app.clock->now();
  }
  if (manager->call_end_watch) {
    auto deadline = manager->call_end_watch->call_end_deadline->lock_even_if_poisoned();
    if (deadline->has_value()) {
      deadline->reset();
      manager->call_end_watch->call_end_reset->store(true);
    }
  }
}

RecordingStatus recording_status_core(RecordingApp& app, session::SharedSessionManager& sessions) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const auto whole_seconds = [](Clock::duration d) -> std::uint64_t {
    return d <= Clock::duration::zero() ? 0 : static_cast<std::uint64_t>(duration_cast<seconds>(d).count());
  };

  RecordingStatus status;
  auto manager = session::lock_session_manager(sessions);
  const Clock::time_point now = app.clock->now();
  if (manager->current) {
    status.session = *manager->current;
    status.state = std::string(session::session_state_name(manager->current->state));
  } else {
    status.state = "idle";
    if (app.detect.ensure_detector_started) app.detect.ensure_detector_started();
    status.call_active = app.detect.call_active && app.detect.call_active();
  }
  if (manager->silence_watch) {
    const Clock::time_point last = *manager->silence_watch->last_speech->lock_even_if_poisoned();
    const Clock::duration elapsed = now > last ? now - last : Clock::duration::zero();
    const Clock::duration limit = manager->silence_watch->silence_after;
    // elapsed ≥ limit ≥ 0 here, so limit − elapsed + grace cannot overflow.
    if (elapsed >= limit) status.silence_stop_in = whole_seconds(limit - elapsed + SILENCE_GRACE);
  }
  if (manager->call_end_watch) {
    const auto deadline = *manager->call_end_watch->call_end_deadline->lock_even_if_poisoned();
    if (deadline) status.call_end_stop_in = whole_seconds(*deadline - now);
  }
  return status;
}

}  // namespace orlavine::commands
