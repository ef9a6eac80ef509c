// The one start path, the one stop path, the cancel, the keep and the status
// of a recording. The commands, the tray, the assistant server and the
// automatic watchers all come through here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "audio/capture.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/event_sink.h"
#include "session/participants.h"
#include "session/record.h"
#include "session/session_manager.h"

namespace orlavine::commands {

// What the silence watcher of a recording is started with.
struct SilenceWatchStart {
  std::string id;
  std::vector<session::ChannelWav> channels;  // the started channels, "voce" first
  session::SharedInstant last_speech;
  Clock::duration silence_after;
};

// What the call-end watcher of a recording is started with.
struct CallEndWatchStart {
  std::string id;
  session::SharedDeadline call_end_deadline;
  std::shared_ptr<std::atomic<bool>> call_end_reset;
};

// The call detection, the roster and the watchers a recording starts. Left
// empty, a recording has no watcher task, a roster reader that reads nothing,
// and no call is ever seen.
struct DetectHooks {
  std::function<void(SilenceWatchStart)> spawn_silence_watcher;
  std::function<void(CallEndWatchStart)> spawn_call_end_watcher;
  // Runs on the recording's "teams-watch" thread until the flag is set.
  std::function<session::Participants(std::shared_ptr<std::atomic<bool>> stop)> teams_watch;
  std::function<void()> ensure_detector_started;
  // TEAMS_MIC_ACTIVE or TEAMS_CALL_WINDOW.
  std::function<bool()> call_active;
};

// Keeps a start apart from a stop or a cancel: while a start runs between its
// capture start and storing the record in `current`, a stop waits for it, so a
// start either ends with its capture running or leaves nothing behind, and a
// stop never stops a capture whose record isn't stored yet.
class RecordingGate {
 public:
  enum class Phase { Idle, Starting, Ending };
  // Claims the gate for a start when it is idle (the caller holds the manager lock).
  bool try_start();
  // Waits until no start or end runs, then claims it for an end.
  void begin_end();
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  Phase phase_ = Phase::Idle;
};

// The application as the recording paths see it. One per process, shared by
// the commands, the tray and the assistant server.
struct RecordingApp {
  std::shared_ptr<platform::EventSink> events;
  Clock* clock = &SystemClock::instance();
  audio::CaptureDevices devices;
  // The account token for the live transcription (bound to the credential
  // store); unset reads as not signed in.
  std::function<Result<std::string>()> account_token;
  DetectHooks detect;
  RecordingGate gate;
  // Told, on the failing channel's thread, when a running recording can no
  // longer be written (a full disk); it must hand the work on and return.
  audio::CaptureFaultHandler on_capture_fault;
};

// The reply of a successful start: the record's fields inline, then the channels.
struct StartRecordingReply {
  session::SessionRecord record;
  bool capture_mic = false;
  bool capture_system = false;
  bool mic_started = false;
  bool system_started = false;
  std::optional<std::string> mic_error;
  std::optional<std::string> system_error;
};
std::string start_recording_reply_json(const StartRecordingReply& reply);

struct RecordingStatus {
  std::string state;  // the current record's state, or "idle"
  std::optional<session::SessionRecord> session;
  bool call_active = false;
  std::optional<std::uint64_t> silence_stop_in;
  std::optional<std::uint64_t> call_end_stop_in;
};
std::string recording_status_json(const RecordingStatus& status);

// Announces a meeting's new state ("session:update" with its compact record).
void emit_session_update(platform::EventSink& events, const session::SessionRecord& record);

// The title of a meeting started at the time its id names: "Reunião - dd/mm/yyyy HH:MM",
// or "Reunião {id}" when the id names no time.
std::string meeting_title(std::string_view id);

// After the silence limit, the time the silence watcher still waits before it stops.
inline constexpr Clock::duration SILENCE_GRACE = std::chrono::seconds(120);

// How long a stop waits for the roster reader before it goes on without it.
inline constexpr Clock::duration ROSTER_JOIN_LIMIT = std::chrono::seconds(5);

// Minutes × 60 s, fractions kept; a limit too large for the clock's duration
// becomes the largest one instead of wrapping.
Clock::duration silence_limit(double minutes);

// Room a recording keeps free in the data folder from its start to its stop,
// so that a disk the recording filled still takes the stopped record and its
// transcript. A file of the data folder, given back when the recording ends.
inline constexpr std::string_view DISK_RESERVE_NAME = ".reserva-gravacao";
inline constexpr std::uint64_t DISK_RESERVE_BYTES = 1024 * 1024;
// A failure leaves no file and is logged: the recording goes on without it.
void make_disk_reserve();
void release_disk_reserve();

// Told to the page when a recording was stopped because one of its channels
// could no longer be written: {id, channel ("voce" or "outros"), error}.
inline constexpr std::string_view RECORDING_FAULT_EVENT = "recording:fault";

// Ends the recording `fault.id` names after one of its channels failed to
// write: stopped as a stop does (what was written is kept and transcribed) and
// announced to the page. False, with nothing done but a log line, when that
// recording had already ended. Blocks: call it off the channel's thread.
bool end_recording_after_fault(RecordingApp& app, session::SharedSessionManager& sessions,
                               const audio::CaptureFault& fault);

// Each waits and blocks: call them off the window thread. Errors are the
// user's text.
Result<StartRecordingReply> start_recording_core(RecordingApp& app, const config::Config& config,
                                                 session::SharedSessionManager& sessions);
Result<session::SessionRecord> stop_recording_core(RecordingApp& app, session::SharedSessionManager& sessions);
bool cancel_recording_core(RecordingApp& app, session::SharedSessionManager& sessions);
void keep_recording(RecordingApp& app, session::SharedSessionManager& sessions);
RecordingStatus recording_status_core(RecordingApp& app, session::SharedSessionManager& sessions);

}  // namespace orlavine::commands
