// MP3 encoding of 16 kHz mono speech with LAME, for upload chunks and playback copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "transcribe/segmenter.h"

namespace orlavine::transcribe {

inline constexpr uint32_t CHUNK_BITRATE = 32000;
inline constexpr uint32_t PLAYBACK_BITRATE = 64000;

// The LAME bit rate (kbit/s) used for a requested rate in bit/s.
int lame_bitrate_kbps(uint32_t bitrate);

// Encodes the samples and writes exactly the encoder's bytes to `path`,
// replacing the file.
Status encode_mp3(std::span<const int16_t> samples, const std::filesystem::path& path, uint32_t bitrate);

// The encoded bytes alone. The samples go to the encoder in pieces of at
// most `max_piece`: LAME counts samples in an int (one call would overflow
// past about 37 hours), and pieces that stay in cache encode about a third
// faster than one huge call. The bytes are the same as one call would give.
Result<std::string> encode_mp3_bytes(std::span<const int16_t> samples, uint32_t bitrate,
                                     size_t max_piece = size_t{1} << 16);

// Writes a chunk's MP3 at 32 kbit/s (creating its folder) and gives the
// chunk back, since its index map is needed afterwards.
Result<SpeechChunk> encode_chunk_mp3(SpeechChunk chunk, const std::filesystem::path& path);

}  // namespace orlavine::transcribe
