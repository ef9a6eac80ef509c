// The silence watcher: every 2 s it scans what the capture appended to the
// recording's WAV files; speech moves `last_speech` to now, and after the
// silence limit plus a grace of 120 s without speech it stops the recording.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "detect/watch_support.h"
#include "session/session_manager.h"

namespace orlavine::detect {

inline constexpr std::chrono::seconds SILENCE_PERIOD{2};
inline constexpr std::chrono::seconds SILENCE_GRACE_PERIOD{120};
inline constexpr std::size_t SPEECH_FRAME_SAMPLES = 480;  // 30 ms at 16 kHz
inline constexpr std::size_t SPEECH_FRAMES_NEEDED = 16;
inline constexpr float NOISE_FLOOR_START = 250.0f;

// The new 16 kHz mono samples of one channel since the previous call.
using TailReader = std::function<Result<std::vector<int16_t>>()>;

struct SilenceChannel {
  TailReader reader;
  float noise_floor = NOISE_FLOOR_START;
};

// Counts the speech frames of `samples` against the channel's adaptive noise
// floor, which it updates. Samples after the last whole frame are dropped.
std::size_t count_speech_frames(float& noise_floor, const std::vector<int16_t>& samples);

// Reads each channel's new samples; true when one of them holds 16 or more
// speech frames. Every channel is read, so every noise floor keeps up. A read
// error is logged and counts as silence.
bool scan_for_speech(std::vector<SilenceChannel>& channels);

// The time since the stored instant; zero when it lies in the future.
Clock::duration elapsed_since_speech(const session::SharedInstant& last_speech, Clock::time_point now);

// `silence_after` + 120 s, the largest duration when that does not fit.
Clock::duration silence_stop_after(Clock::duration silence_after);

// "420s", "150.5s": whole seconds, then the fraction without trailing zeros.
std::string format_elapsed(Clock::duration elapsed);

struct SilenceWatch {
  std::string id;
  std::vector<SilenceChannel> channels;
  session::SharedInstant last_speech;
  Clock::duration silence_after{};
  std::shared_ptr<session::SharedSessionManager> sessions;
  StopRecording stop_recording;
  Clock* clock = nullptr;
};

// The task body: polls every 2 s until the recording is no longer the live
// one, a scan delivers nothing, it stopped the recording, or `stop` is requested.
void silence_watcher(SilenceWatch watch, std::stop_token stop);

}  // namespace orlavine::detect
