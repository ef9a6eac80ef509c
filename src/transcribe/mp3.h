// MP3 encoding of 16 kHz mono speech with LAME, for upload chunks and playback copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "transcribe/segmenter.h"

struct lame_global_struct;

namespace orlavine::transcribe {

inline constexpr uint32_t CHUNK_BITRATE = 32000;
inline constexpr uint32_t PLAYBACK_BITRATE = 64000;

// The LAME bit rate (kbit/s) used for a requested rate in bit/s.
int lame_bitrate_kbps(uint32_t bitrate);

// One LAME encoder fed a piece at a time, so a long recording need not be
// held whole: the bytes are the same however the samples are split.
class Mp3Encoder {
 public:
  // `expected_samples`, when known, sizes the output once instead of
  // letting it grow by doubling.
  static Result<Mp3Encoder> create(uint32_t bitrate, uint64_t expected_samples = 0);

  // The samples go to LAME in pieces of at most `max_piece`: LAME counts
  // samples in an int (one call would overflow past about 37 hours), and
  // pieces that stay in cache encode about a third faster than one huge call.
  Status add(std::span<const int16_t> samples, size_t max_piece = size_t{1} << 16);
  // The bytes produced since the last call (or the start), handed over so
  // that they need not pile up in the encoder.
  std::string take_bytes() { return std::exchange(out_, {}); }
  // Flushes the encoder; every byte it produced and has not handed over.
  Result<std::string> finish();

 private:
  struct Close {
    void operator()(lame_global_struct* gf) const;
  };
  explicit Mp3Encoder(std::unique_ptr<lame_global_struct, Close> gf) : gf_(std::move(gf)) {}

  std::unique_ptr<lame_global_struct, Close> gf_;
  std::string out_;
  std::string buffer_;
};

// Encodes the samples and writes exactly the encoder's bytes to `path`,
// replacing the file.
Status encode_mp3(std::span<const int16_t> samples, const std::filesystem::path& path, uint32_t bitrate);

// The encoded bytes alone, fed in pieces of at most `max_piece`.
Result<std::string> encode_mp3_bytes(std::span<const int16_t> samples, uint32_t bitrate,
                                     size_t max_piece = size_t{1} << 16);

// Creates the folder of a chunk's file. OS errors without context.
Status create_chunk_folder(const std::filesystem::path& path);

// Writes a chunk's encoded bytes to its file, creating its folder.
Status write_chunk_mp3(const std::string& bytes, const std::filesystem::path& path);

// A chunk's MP3 file written a piece at a time as the encoder produces it, so
// a long chunk is never held whole. A file not committed is removed when the
// writer is dropped: a half-written chunk is never taken for a whole one.
// Errors are OS errors, opening's with "criar {path}" around.
class Mp3FileWriter {
 public:
  // Creates the file in its existing folder, replacing an older one.
  static Result<Mp3FileWriter> create(const std::filesystem::path& path);
  Mp3FileWriter(Mp3FileWriter&&) noexcept;
  Mp3FileWriter& operator=(Mp3FileWriter&&) = delete;
  ~Mp3FileWriter();

  Status write(std::string_view bytes);
  // Closes the file, which then stays.
  Status commit();

 private:
  Mp3FileWriter(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_;
};

// Writes a chunk's MP3 at 32 kbit/s (creating its folder) and gives the
// chunk back, since its index map is needed afterwards.
Result<SpeechChunk> encode_chunk_mp3(SpeechChunk chunk, const std::filesystem::path& path);

}  // namespace orlavine::transcribe
