// Energy-based speech detection that cuts a channel's audio into the chunks
// sent to the speech-to-text service, leaving long silences out.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orlavine::transcribe {

inline constexpr size_t FRAME_LEN = 480;                // 30 ms at 16 kHz
inline constexpr float INITIAL_NOISE_FLOOR = 250.0f;
inline constexpr float SPEECH_FACTOR = 3.0f;
inline constexpr float MIN_THRESHOLD = 250.0f;
inline constexpr size_t LEAD_IN_FRAMES = 10;
inline constexpr uint64_t HANGOVER_FRAMES = 16;
inline constexpr uint64_t OVERRUN_SAMPLES = 480'000;
inline constexpr double MIN_SPEECH_SECONDS = 0.6;
inline constexpr uint64_t BATCH_TARGET_SAMPLES = 9'600'000;  // 600 s
inline constexpr uint64_t LIVE_TARGET_SAMPLES = 480'000;     // 30 s

// One run of chunk samples that are consecutive in the recording: it starts at
// `offset` in the chunk and at `index` in the recording.
struct IndexEntry {
  uint64_t offset = 0;
  uint64_t index = 0;
  bool operator==(const IndexEntry&) const = default;
};

// One piece of audio for one speech-to-text request.
struct SpeechChunk {
  std::vector<int16_t> samples;
  std::vector<IndexEntry> index_map;
  // The samples the chunk covers, set by the segmenter: samples.size(), or
  // the count alone when the segmenter keeps no samples.
  uint64_t length = 0;
};

// The segmentation state of one channel; owned by one task.
struct Segmenter {
  std::vector<int16_t> frame;
  uint64_t target = 0;
  uint64_t consumed = 0;
  std::deque<std::pair<uint64_t, std::vector<int16_t>>> lead_in;
  std::vector<int16_t> chunk;
  uint64_t chunk_length = 0;
  // Off for a caller that reads the chunks' samples again from the recording:
  // the chunks then come with their index map and length only.
  bool keep_samples = true;
  std::vector<IndexEntry> chunk_map;
  uint64_t next_index = 0;
  uint64_t silent_frames = 0;
  uint64_t speech_frames = 0;
  float noise_floor = INITIAL_NOISE_FLOOR;
  bool in_speech = false;
};

Segmenter segmenter_new(uint64_t target);
// Chunks closed while these samples were taken in, in closing order.
std::vector<SpeechChunk> segmenter_push(Segmenter& seg, std::span<const int16_t> samples);
// The last chunk, if it holds enough speech; the segmenter is used up.
std::optional<SpeechChunk> segmenter_finish(Segmenter&& seg);

}  // namespace orlavine::transcribe
