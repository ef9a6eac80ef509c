// The waveform drawn under the player: the largest sample of each stretch of
// a channel recording, kept in a small cache file beside the WAV so opening a
// meeting again reads a few kilobytes instead of the whole recording.
//
// Cache file, little-endian, no padding: "PEAK", version byte 1, the bin count
// (u32), the duration in seconds (f64), then the bins (f32 each). It names no
// WAV: a cache whose magic, version or count doesn't fit the request, or that
// is shorter than its count says, is ignored and written anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace orlavine::commands {

inline constexpr uint32_t DEFAULT_PEAK_BINS = 1500;
inline constexpr uint32_t MIN_PEAK_BINS = 50;
inline constexpr uint32_t MAX_PEAK_BINS = 5000;

struct AudioPeaks {
  std::vector<float> peaks;  // 0 to 1, one per bin
  double duration = 0.0;     // seconds
};

// {"peaks":[...],"duration":...}; each bin in the shortest form that reads back
// as the same 32-bit float.
std::string serialize_audio_peaks(const AudioPeaks& peaks);

// The bins asked for, kept within MIN_PEAK_BINS..MAX_PEAK_BINS; DEFAULT_PEAK_BINS
// when none were asked for.
uint32_t peak_bins(std::optional<uint64_t> requested);

// The cache of a recording: its path with the extension "peaks".
std::filesystem::path peaks_cache_path(const std::filesystem::path& wav);

// The cached peaks when the cache fits `bins`; otherwise one buffered pass over
// the WAV, whose result is written to the cache (write failures are ignored).
// Recordings of anything but 16-bit integer samples, or without one whole
// frame, give no peaks, only their duration, and no cache. Errors: the WAV
// can't be opened or its header read (the reader's text). Blocks.
Result<AudioPeaks> compute_audio_peaks(const std::filesystem::path& wav, uint32_t bins);

}  // namespace orlavine::commands
