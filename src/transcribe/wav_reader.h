// A finished WAV file read a block at a time as 16 kHz mono 16-bit samples:
// the same samples `decode_wav` gives, without holding the whole recording,
// and from any position, so a stretch of the recording can be read again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/fs.h"
#include "transcribe/wav_decoder.h"

namespace orlavine::transcribe {

// The linear interpolation between two neighbouring samples, rounded (halves
// away from zero) and clamped; shared by every resampler so they agree.
int16_t lerp_sample(int16_t a, int16_t b, double f);

class WavReader {
 public:
  // At most this many samples come out of one `read`.
  static constexpr size_t BLOCK = size_t{1} << 15;

  // Opens the file and checks that its sample format is one `decode_wav`
  // accepts; fails with the same errors.
  static Result<WavReader> open(const std::filesystem::path& path);

  // The 16 kHz samples the whole file gives.
  uint64_t size() const { return size_; }

  // Up to `max` (at most BLOCK) samples from 16 kHz sample `first` on; empty
  // from size() on. The span lives until the next call.
  Result<std::span<const int16_t>> read(uint64_t first, size_t max = BLOCK);

 private:
  WavReader(std::unique_ptr<Fd> fd, const WavHeader& header);

  std::unique_ptr<Fd> fd_;
  WavHeader header_;
  size_t channels_;
  size_t frame_bytes_;
  uint64_t frames_;
  double ratio_;
  // Rates that are whole multiples of 16 kHz only pick every ratio-th frame.
  uint64_t step_;
  uint64_t size_;
  std::vector<uint8_t> raw_;
  std::vector<int16_t> mixed_;
  std::vector<int16_t> out_;
};

}  // namespace orlavine::transcribe
