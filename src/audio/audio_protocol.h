// The `orlavine-audio` scheme: a meeting's channel recording served whole or
// as one byte range, for the web view's media player.
//
// The handler is a plain function from a request to a response; the web view
// wires it to its scheme. The body is not loaded into memory: it is read from
// the open file in pieces as the consumer pulls them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace orlavine::audio {

inline constexpr const char* AUDIO_SCHEME = "orlavine-audio";

struct AudioRequest {
  std::string path;                  // the URI's path, without query
  std::optional<std::string> range;  // the "range" header's value
};

// One byte range of an open file, read piece by piece. Reading past what the
// file holds (it shrank since it was opened) fails with "leitura falhou".
class AudioBody {
 public:
  AudioBody(int fd, uint64_t remaining, std::string first_piece);
  AudioBody(AudioBody&& other) noexcept;
  AudioBody& operator=(AudioBody&&) = delete;
  AudioBody(const AudioBody&) = delete;
  ~AudioBody();

  // Fills up to `out.size()` bytes; 0 once the range is all read.
  Result<size_t> read(std::span<char> out);
  uint64_t remaining() const { return pending_.size() - pending_at_ + remaining_; }

 private:
  int fd_ = -1;
  uint64_t remaining_ = 0;  // bytes still to read from the file
  std::string pending_;     // read ahead before the answer was built
  size_t pending_at_ = 0;
};

struct AudioResponse {
  uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string text;                 // error answers: the message
  std::optional<AudioBody> body;    // successful answers: the byte range

  // The whole body (error text or file range) in memory; for small answers and tests.
  Result<std::string> read_all();
};

// The channel's playback MP3, else its WAV recording; nothing when the
// channel is not "voce"/"outros", the id is not a plain name, or neither exists.
std::optional<std::filesystem::path> resolve_channel_audio(std::string_view id, std::string_view channel);

AudioResponse audio_scheme_handler(const AudioRequest& request);

AudioResponse audio_error_response(uint16_t status, std::string message);

}  // namespace orlavine::audio
