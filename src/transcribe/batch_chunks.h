// The batch path's audio, streamed: a recording is decoded and segmented a
// block at a time, and each chunk is kept only as its place in the recording
// (its index map and length), so a long meeting never sits whole in memory.
// Its samples are decoded again from the recording when the chunk is encoded,
// which lets the chunks of a channel encode side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/semaphore.h"
#include "transcribe/segmenter.h"
#include "transcribe/transcriber.h"

namespace orlavine::transcribe {

// Where one chunk's samples lie in the 16 kHz recording.
struct ChunkPlan {
  std::vector<IndexEntry> index_map;
  uint64_t length = 0;
};

// Segments `wav` with the batch target and hands each chunk to `take`, in
// recording order, as soon as it is closed; stops early when `take` says
// false. Decoding errors get the context "decodificar WAV".
Status plan_channel_chunks(const std::filesystem::path& wav, const std::function<bool(ChunkPlan)>& take);

// The chunk's samples read again from `wav`, encoded as a 32 kbit/s MP3.
Result<std::string> encode_planned_chunk(const std::filesystem::path& wav, const ChunkPlan& plan);

// Encodes the chunk on the blocking pool into its file (creating its folder),
// holding `encoder` (one of the settings' encoder permits) until it is
// written. The permit is taken before the chunk's task is started, so a long
// recording's chunks are not all waiting at once, each with its thread.
Status write_planned_chunk(Semaphore::Permit encoder, const std::filesystem::path& wav, const ChunkPlan& plan,
                           const std::filesystem::path& file, std::stop_token stop = {});

}  // namespace orlavine::transcribe
