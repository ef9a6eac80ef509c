// The capture session: the one process-wide slot `STATE`, and the start and
// stop of the two channels (microphone "voce", system audio "outros").
//
// Both operations block (the start for up to two init waits of 60 s, the stop
// for up to two result waits of 5 s) and belong on the blocking pool. Every
// wait goes through the clock the devices carry.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/channel.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/poisonable_mutex.h"
#include "platform/audio_host.h"
#include "platform/loopback_source.h"

namespace orlavine::audio {

// What capture runs on. The clock must outlive every channel thread
// (SystemClock::instance() in the program).
struct CaptureDevices {
  std::shared_ptr<platform::AudioHost> host;
  std::shared_ptr<platform::LoopbackSource> loopback;
  Clock* clock = nullptr;
};

struct CaptureStartReport {
  bool mic_started = false;
  bool system_started = false;
  std::optional<std::string> mic_error;
  std::optional<std::string> system_error;
};

struct CaptureSession {
  std::string id;
  std::optional<ChannelHandle> mic;
  std::optional<ChannelHandle> system;
  Clock* clock = nullptr;
};

// Empty while nothing is captured. A start holds it for its whole run.
extern PoisonableMutex<std::optional<CaptureSession>> STATE;

// `on_fault` is told when a running channel fails to write its recording.
Result<CaptureStartReport> start_capture(const CaptureDevices& devices, const std::string& id,
                                         const std::filesystem::path& recordings_dir,
                                         const std::optional<std::string>& input_device,
                                         const std::optional<std::string>& output_device, bool capture_mic,
                                         bool capture_system, const CaptureFaultHandler& on_fault = {});

// The channels that captured signal, "voce" before "outros".
Result<std::vector<std::string>> stop_capture();

// Stops one channel and waits up to 5 s for its flag; `tag` is "mic" or "sck".
bool await_channel_result(const std::string& tag, ChannelHandle handle, Clock& clock);

}  // namespace orlavine::audio
