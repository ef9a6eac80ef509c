// Room a transcription keeps free in the data folder while it runs, so that
// the meeting's last record still fits when the disk fills meanwhile: the
// transcript may not, and the meeting must then say so instead of staying
// "processing".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orlavine::transcribe {

// One file per meeting, in the data folder: ".reserva-transcricao-<id>".
inline constexpr std::string_view TRANSCRIPT_RESERVE_PREFIX = ".reserva-transcricao-";
// A record with a long note and every piece named fits many times over.
inline constexpr std::uint64_t TRANSCRIPT_RESERVE_BYTES = 256 * 1024;

class TranscriptReserve {
 public:
  // Sets the room aside for meeting `id` (a plain meeting id). A failure
  // leaves no file and is logged: the transcription goes on without it.
  explicit TranscriptReserve(std::string_view id);
  ~TranscriptReserve() { release(); }
  TranscriptReserve(const TranscriptReserve&) = delete;
  TranscriptReserve& operator=(const TranscriptReserve&) = delete;

  // Gives the room back; called just before the record that must fit is written.
  void release();

 private:
  std::filesystem::path path_;
};

}  // namespace orlavine::transcribe
