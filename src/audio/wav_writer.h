// 16-bit PCM WAV files written as they are recorded.
//
// Samples are buffered and written out about every two seconds of audio; each
// of these flushes also rewrites the header's sizes, so a file cut off at any
// moment (a crash, a copy taken mid-recording) is a valid WAV holding what was
// captured up to the last flush. A writer dropped without `finalize` finalizes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.h"

namespace orlavine::audio {

struct WavFormat {
  uint16_t channels = 1;
  uint32_t sample_rate = 48000;
};

class WavWriter {
 public:
  // Creates (or truncates) the file and writes a header for an empty recording.
  static Result<WavWriter> create(const std::filesystem::path& path, WavFormat format);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  Status write_sample(int16_t sample);
  // Writes the buffered samples and rewrites the header's sizes.
  Status flush();
  // Flushes and closes; later writes fail.
  Status finalize();

  uint64_t samples_written() const { return samples_; }
  const WavFormat& format() const { return format_; }

 private:
  WavWriter(int fd, WavFormat format);
  Status patch_sizes();

  int fd_ = -1;
  WavFormat format_;
  uint64_t samples_ = 0;        // accepted, buffered ones included
  uint64_t flushed_bytes_ = 0;  // data bytes on disk
  uint64_t flush_every_ = 0;    // samples per flush
  std::vector<uint8_t> buffer_;
};

}  // namespace orlavine::audio
