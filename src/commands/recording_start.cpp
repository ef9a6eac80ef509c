/*
 * Carries a recording from the request to a running capture with its companions. A start claims
 * the gate, marks the meeting id as current, opens the capture and saves the record; a failure on
 * that way undoes the earlier steps. After the save no step returns an error: live transcription,
 * watchers and roster reader are extras the recording can run without. Storing the record in the
 * manager under its lock makes the recording visible to a stop or a cancel, and the page is told
 * last.
 */
#include <fmt/core.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "config/paths.h"
#include "core/fs.h"
#include "commands/current_recording.h"
#include "commands/recording.h"
#include "commands/recording_support.h"
#include "core/i18n.h"
#include "core/log.h"
#include "session/files.h"
#include "session/ids.h"
#include "session/store.h"
#include "transcribe/live.h"

namespace orlavine::commands {
namespace {

constexpr std::string_view PROGRESS_RECORDING = "Gravando…";

std::string nothing_to_record_text() {
  return tr("Nada para gravar: ative capture_mic e/ou capture_system nas Configurações.",
            "Nothing to record: enable capture_mic and/or capture_system in Settings.");
}

std::string already_recording_text() {
  return tr("Já existe uma gravação em andamento.", "A recording is already in progress.");
}

// True for an empty text as well, so callers check the length first.
bool digits(std::string_view s) {
  for (char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Expects digits only, already checked by the caller; the longest piece passed is a four-digit
// year, far from overflowing an int.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// The roster reader when no call detection is wired in: it reads nothing and
// ends when asked.
session::Participants read_no_roster(const std::shared_ptr<std::atomic<bool>>& stop) {
  while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return {};
}

// Builds the live transcription; none (with the reason logged) when the
// account or the scratch folder is missing, and the worker then transcribes
// the recording in batch.
std::unique_ptr<session::LiveTranscriptionHandle> start_live_transcription(
    RecordingApp& app, const config::Config& config, const std::vector<session::ChannelWav>& channels) {
  // An empty function would throw when called, so a missing token source is replaced by one that
  // reports the user as not signed in.
  transcribe::AccountToken token = app.account_token;
  if (!token) token = [] { return Result<std::string>(Err(std::string(config::NOT_SIGNED_IN))); };
  auto live = transcribe::LiveTranscription::start(config, token, channels, *app.clock);
  if (!live) {
    logf("live", "não iniciou: {}", live.error().full_text());
    return nullptr;
  }
  return std::move(*live);
}

}  // namespace

std::string meeting_title(std::string_view id) {
  // "%Y%m%d-%H%M%S", optionally followed by "-" and three digits of milliseconds.
  bool shaped = (id.size() == 15 || (id.size() == 19 && id[15] == '-' && digits(id.substr(16)))) &&
                digits(id.substr(0, 8)) && id[8] == '-' && digits(id.substr(9, 6));
  if (shaped) {
    int month = number(id.substr(4, 2));
    int day = number(id.substr(6, 2));
    int hour = number(id.substr(9, 2));
    int minute = number(id.substr(11, 2));
    int second = number(id.substr(13, 2));
    using namespace std::chrono;
    // Digits alone don't make a date: month 13 or 30 February passes the shape check but fails
    // ok(), and the title then falls back to the bare id.
    year_month_day date{year(number(id.substr(0, 4))), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day))};
    // Second 60 is let through, as a leap second can carry it; the title shows no seconds anyway.
    if (date.ok() && hour < 24 && minute < 60 && second < 61) {
      return fmt::format("Reunião - {}/{}/{} {}:{}", id.substr(6, 2), id.substr(4, 2), id.substr(0, 4), id.substr(9, 2),
                         id.substr(11, 2));
    }
  }
  return fmt::format("Reunião {}", id);
}

Clock::duration silence_limit(double minutes) {
  const double seconds = minutes * 60.0;
  using Seconds = std::chrono::duration<double>;
  // The clock's largest duration in seconds, as a double, so the comparison happens before any
  // conversion that could overflow.
  const double largest = std::chrono::duration_cast<Seconds>(Clock::duration::max()).count();
  // Written as a negation so that NaN, which compares false with everything, also ends up as the
  // largest limit.
  if (!(seconds < largest)) return Clock::duration::max();
  if (seconds <= 0) return Clock::duration::zero();
  // A limit of 1.5 minutes arrives here as 90 seconds.
  return std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

Result<StartRecordingReply> start_recording_core(RecordingApp& app, const config::Config& config,
                                                 session::SharedSessionManager& sessions) {
  const bool capture_mic = config::capture_mic_enabled(config);
  const bool capture_system = config::capture_system_enabled(config);
  if (!capture_mic && !capture_system) return Err(nothing_to_record_text());

  {
    // The check and the claim happen under one lock, so two starts can't both pass. The gate is
    // tried only when no recording is current, so a refusal here never leaves it claimed.
    auto manager = session::lock_session_manager(sessions);
    // A start or a stop still on its way counts as a recording in progress.
    if (manager->current || !app.gate.try_start()) return Err(already_recording_text());
  }
  // Declared before `forget` and therefore destroyed after it: a failed start clears the current
  // id before the gate opens to the next start or end.
  struct Release {
    RecordingGate& gate;
    ~Release() { gate.release(); }
  } release{app.gate};

  Clock& clock = *app.clock;
  // This id names the WAV files, the record and the title, so it is taken from the clock once.
  const std::string id = session::session_id_at(clock.wall_now());
  const std::filesystem::path recordings = config::recordings_dir();
  const auto input_device = config::configured_input_device(config);
  const auto output_device = config::configured_output_device(config);

  // Capture creates the meeting's files: from here on nothing may delete them
  // (a deletion or a prune reads this id). A start that fails lets go of it.
  CURRENT_RECORDING_ID.set(id);
  struct ForgetUnlessStarted {
    bool started = false;
    ~ForgetUnlessStarted() {
      if (!started) CURRENT_RECORDING_ID.clear();
    }
  } forget;

  auto started = detail::run_blocking([&app, id, recordings, input_device, output_device, capture_mic,
                                       capture_system]() {
    return audio::start_capture(app.devices, id, recordings, input_device, output_device, capture_mic, capture_system,
                                app.on_capture_fault);
  });
  // With its cause: "no channel started" alone does not say the disk is full.
  if (!started) return Err(started.error().full_text());
  const audio::CaptureStartReport report = *started;

  session::SessionRecord record;
  record.id = id;
  record.title = meeting_title(id);
  record.state = session::SessionState::Recording;
  record.started_at = detail::unix_seconds(clock.wall_now());
  record.progress = std::string(PROGRESS_RECORDING);
  // The capture is already running here, so a failed save has to stop it before the files are
  // removed.
  if (auto saved = session::save_session_record(record); !saved) {
    (void)detail::run_blocking([] { return audio::stop_capture(); });
    // Without its record nothing would ever show or remove what was just
    // recorded (a full disk leaves little more than the headers).
    for (std::string_view channel : {session::CHANNEL_VOCE, session::CHANNEL_OUTROS}) {
      (void)remove_file(recordings / fmt::format("{}_{}.wav", id, channel));
    }
    return Err(std::move(saved).error().short_text());
  }
  // Made only once the record is saved, since a start that fails earlier would leave the reserve
  // behind; the stop or the cancel gives it back.
  make_disk_reserve();

  std::vector<session::ChannelWav> channels;
  // Keeps "voce" first, as the silence watcher expects, and leaves out a channel that was asked
  // for but did not start.
  for (auto [channel, on] : {std::pair{session::CHANNEL_VOCE, report.mic_started},
                             std::pair{session::CHANNEL_OUTROS, report.system_started}}) {
    if (on) channels.emplace_back(std::string(channel), recordings / fmt::format("{}_{}.wav", id, channel));
  }

  std::unique_ptr<session::LiveTranscriptionHandle> live = start_live_transcription(app, config, channels);

  std::optional<session::SilenceWatch> silence;
  // Zero or a negative number of minutes turns the silence watch off.
  if (double minutes = config::silence_prompt_minutes(config); minutes > 0) {
    // Counting begins at the start of the recording, so one in which nobody ever speaks also
    // reaches the limit. The time point is shared with the watcher, and keep_recording moves it
    // forward through the same pointer.
    silence = session::SilenceWatch{std::make_shared<PoisonableMutex<Clock::time_point>>(clock.now()),
                                    silence_limit(minutes)};
    if (app.detect.spawn_silence_watcher) {
      app.detect.spawn_silence_watcher(SilenceWatchStart{id, channels, silence->last_speech, silence->silence_after});
    }
  }

  std::optional<session::CallEndWatch> call_end;
  if (config::auto_stop_on_call_end(config)) {
    // The deadline starts empty, meaning no call end is pending. The manager and the watcher share
    // both the deadline and the reset flag, which is how keep_recording can call off a countdown.
    call_end = session::CallEndWatch{std::make_shared<PoisonableMutex<std::optional<Clock::time_point>>>(),
                                     std::make_shared<std::atomic<bool>>(false)};
    if (app.detect.spawn_call_end_watcher) {
      app.detect.spawn_call_end_watcher(CallEndWatchStart{id, call_end->call_end_deadline, call_end->call_end_reset});
    }
  }

  {
    auto manager = session::lock_session_manager(sessions);
    manager->current = record;
    // From here the id belongs to the stored recording, and the stop or the cancel clears it
    // instead of this function.
    forget.started = true;
    manager->live_transcription = std::move(live);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Error refused;
    // The lambda copies the hook and the flag, so the reader thread depends on neither this scope
    // nor the app.
    auto roster = session::RosterThread::spawn(
        [watch = app.detect.teams_watch, stop]() { return watch ? watch(stop) : read_no_roster(stop); }, &refused);
    if (!roster) logf("teams-watch", "não iniciou: {}", refused.full_text());
    // A reader left from before is told to stop and let go.
    manager->teams_watch_handle.reset();
    // Stored even when the thread could not be started; the stop checks for a thread before
    // joining it.
    manager->teams_watch_handle.emplace(std::move(stop), std::move(roster));
    manager->silence_watch = std::move(silence);
    manager->call_end_watch = std::move(call_end);
  }

  // Sent after the manager lock is dropped, so the event sink doesn't run under it.
  emit_session_update(*app.events, record);

  return StartRecordingReply{
      record,           capture_mic,        capture_system, report.mic_started, report.system_started,
      report.mic_error, report.system_error};
}

}  // namespace orlavine::commands
