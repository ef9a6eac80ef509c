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
// The rates decode_wav and read_wav_tail take: they resample to 16 kHz.
inline constexpr uint32_t MIN_SAMPLE_RATE = 1000;
inline constexpr uint32_t MAX_SAMPLE_RATE = 768000;
// Refuses the rates above ("taxa de amostragem de {} Hz não suportada").
Status check_sample_rate(uint32_t rate);

// What a WAV file's header says about its samples and where they lie.
struct WavHeader {
  uint16_t channels = 0;  // as declared; readers take 0 as one channel
  uint32_t sample_rate = 0;
  uint16_t bits = 0;             // significant bits of one sample
  uint16_t container_bytes = 0;  // bytes one sample takes in the file (1 to 4)
  bool is_float = false;
  uint64_t data_offset = 0;
  // Bytes of sample data. A header never finalised (size 0 or 0xFFFFFFFF) or
  // one declaring more than the file holds gets the bytes up to the file's end.
  uint64_t data_size = 0;
};

// Reads the header of the WAV file open at `fd`, positioned at its start, whose
// size is `file_size`; leaves `fd` at the first sample. Only integer PCM and
// 32-bit float formats are accepted, and a sample rate of 0 is refused; a
// "fmt " chunk declaring more than the file holds (or than any real one) is
// refused before anything is allocated for it.
Result<WavHeader> read_wav_header(int fd, uint64_t file_size);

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

}  // namespace orlavine::transcribe
