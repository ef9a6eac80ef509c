// The call-end watcher: once a recording has seen its Teams call, it stops the
// recording about 13 s after the call is gone (3 s of absence, then a 10 s
// countdown that `keep_recording` can cancel), never before its own age of 180 s.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/clock.h"
#include "detect/watch_support.h"
#include "session/session_manager.h"

namespace orlavine::detect {

inline constexpr std::chrono::seconds CALL_END_PERIOD{1};
inline constexpr std::chrono::seconds CALL_END_MIN_AGE{180};
inline constexpr std::chrono::seconds CALL_END_ABSENCE{3};
inline constexpr std::chrono::seconds CALL_END_COUNTDOWN{10};

struct CallEndState {
  Clock::time_point started;
  bool armed = false;
  bool seen_mic = false;
  std::optional<Clock::time_point> absent_since;
};

// What one poll saw.
struct CallEndObservation {
  bool reset = false;  // `call_end_reset` was set (and is now cleared)
  bool call_window = false;
  bool mic_active = false;
};

// One poll at `now`; true when the countdown has run out and the recording
// must stop. Sets and clears the shared deadline as the countdown goes.
bool call_end_tick(CallEndState& state, const CallEndObservation& seen, const session::SharedDeadline& deadline,
                   Clock::time_point now);

// The call detector as the watcher reads it.
struct CallFlags {
  std::function<void()> ensure_detector_started;
  std::function<bool()> call_window;
  std::function<bool()> mic_active;
};

struct CallEndWatch {
  std::string id;
  session::SharedDeadline deadline;
  std::shared_ptr<std::atomic<bool>> reset;
  std::shared_ptr<session::SharedSessionManager> sessions;
  CallFlags flags;
  StopRecording stop_recording;
  Clock* clock = nullptr;
};

// The task body: polls every second until the recording is no longer the
// live one, it stopped the recording, or `stop` is requested.
void call_end_watcher(const CallEndWatch& watch, std::stop_token stop);

}  // namespace orlavine::detect
