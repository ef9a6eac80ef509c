/*
 * Passes a request's path and range header to the audio handler and turns its answer into a text
 * body or a reader that delivers the audio piece by piece.
 */
#include "app/audio_scheme.h"

#include <memory>

#include "audio/audio_protocol.h"

namespace orlavine::app {

namespace {
constexpr size_t READ_PIECE = 64 * 1024;
}  // namespace

platform::SchemeResponse serve_audio(const platform::SchemeRequest& request) {
  audio::AudioResponse answer = audio::audio_scheme_handler({request.path, request.header("range")});
  platform::SchemeResponse out;
  out.status = answer.status;
  out.headers = std::move(answer.headers);
  if (!answer.body) {
    out.body = std::move(answer.text);
    return out;
  }
  // A failed read ends the body early; the player sees a short response.
  auto body = std::make_shared<audio::AudioBody>(std::move(*answer.body));
  // Capturing the shared pointer keeps the audio body alive after this function returns.
  out.body_reader = [body]() -> std::string {
    std::string piece(READ_PIECE, '\0');
    auto n = body->read(piece);
    if (!n.ok() || *n == 0) return {};
    // Cuts the zero filler off a short read.
    piece.resize(*n);
    return piece;
  };
  return out;
}

}  // namespace orlavine::app
