// Readers that turn the recordings' WAV files into 16 kHz mono 16-bit samples,
// the one format the rest of the pipeline works on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/error.h"

namespace orlavine::transcribe {

inline constexpr uint32_t TARGET_SAMPLE_RATE = 16000;

// Reads a whole WAV file (16/24/32-bit integer or 32-bit float, any channel
// count, any rate), mixes it down to one channel and resamples it to 16 kHz.
Result<std::vector<int16_t>> decode_wav(const std::filesystem::path& path);

// The position of one incremental reader of a WAV file that is still being
// written. Owned by one caller; never shared between two calls at once.
struct WavTail {
  explicit WavTail(std::filesystem::path p) : path(std::move(p)) {}

  std::filesystem::path path;
  bool header_read = false;
  uint64_t data_offset = 0;
  // Samples at the file's own rate not yet consumed by the resampler.
  std::optional<std::vector<int16_t>> pending;
  double ratio = 1.0;
  double position = 0.0;
  uint64_t read_offset = 0;
};

// The 16 kHz samples appended to the file since the previous call (possibly
// none). Only one channel of 16-bit samples is accepted, at any rate.
Result<std::vector<int16_t>> read_wav_tail(WavTail& tail);

// Linear resampling of a whole mono signal from `sample_rate` to 16 kHz; every
// output sample is computed from its own input position.
std::vector<int16_t> resample_to_16k(std::vector<int16_t> samples, uint32_t sample_rate);

}  // namespace orlavine::transcribe
