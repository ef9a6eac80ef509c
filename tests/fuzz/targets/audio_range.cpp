// The audio scheme's request: a path and a Range header. The input is the
// header, or "path\nheader". Whatever is asked, an answer's body is what its
// headers say.
#include <string>

#include "config/paths.h"
#include "audio/audio_protocol.h"
#include "fuzz_support.h"
#include "fuzz_target.h"
#include "session/files.h"

ORLAVINE_FUZZ_TARGET(audio_range) {
  using namespace orlavine;
  fuzz::fuzz_profile();
  static const bool recorded = [] {
    auto path = session::recording_path(fuzz::FUZZ_MEETING_ID, "voce", ".wav");
    fuzz::write_bytes(*path, std::string(1000, 'a'));
    return true;
  }();
  (void)recorded;
  audio::AudioRequest request{"/" + std::string(fuzz::FUZZ_MEETING_ID) + "/voce", std::string(input)};
  if (const size_t line = input.find('\n'); line != std::string_view::npos) {
    request.path = std::string(input.substr(0, line));
    request.range = std::string(input.substr(line + 1));
  }
  audio::AudioResponse response = audio::audio_scheme_handler(request);
  auto body = response.read_all();
  if (!body || response.status >= 300) return;
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Length") ORLAVINE_FUZZ_CHECK(value == std::to_string(body->size()));
  }
  ORLAVINE_FUZZ_CHECK(body->size() <= 1000);
}
