// The system-audio channel, thread "orlavine-loopback": the render device's
// loopback written at 48 kHz mono 16-bit, kept on the recording's wall clock.
//
// Every packet is placed by its time stamp: one that starts more than 4800
// samples after what was written so far is preceded by zeros, and at the stop
// the file is padded with zeros up to the time elapsed since the start. The
// zeros never count towards the peak.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio/channel.h"
#include "audio/wav_writer.h"
#include "core/clock.h"
#include "platform/loopback_source.h"

namespace orlavine::audio {

// Gaps and tail shortfalls below this many samples (just over 100 ms) are left alone.
inline constexpr uint64_t LOOPBACK_FILL_THRESHOLD = 4801;

// The samples of a 48 kHz stream that cover `units` of 100 ns, rounded down.
constexpr uint64_t samples_in_100ns(uint64_t units) {
  // 48000 / 10^7 = 3 / 625, split so the product can't overflow.
  return (units / 625) * 3 + (units % 625) * 3 / 625;
}

struct LoopbackTimeline {
  WavWriter writer;
  Clock::time_point start;
  bool origin_known = false;
  uint64_t origin = 0;   // the packet clock's reading at `start`, 100-ns units
  uint64_t written = 0;  // samples written, filled zeros included
  int32_t peak = 0;      // largest captured magnitude, 0..32768
  // The first failed write; nothing is written after it, so the file keeps no hole.
  std::optional<std::string> write_error;
};

// Reads every ready packet into the file.
Status drain_loopback_packets(platform::LoopbackCapture& capture, std::deque<uint8_t>& pending,
                              LoopbackTimeline& timeline, const Clock& clock);

// Pads the file with zeros up to the time elapsed since the start, when it falls
// short by LOOPBACK_FILL_THRESHOLD samples or more.
void loopback_tail_fill(LoopbackTimeline& timeline, const Clock& clock);

struct LoopbackStartKit {
  ChannelEnds ends;
  std::filesystem::path wav_path;
  std::optional<std::string> output_device;
  std::shared_ptr<platform::LoopbackSource> source;
  Clock* clock = nullptr;
  WriteFailure on_write_failure;
};

// Body of "orlavine-loopback".
void run_loopback(LoopbackStartKit kit);

}  // namespace orlavine::audio
