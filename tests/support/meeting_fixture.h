// A finished meeting for the checks that play recordings: its record with a
// note, three transcript segments, and a tone on both channels.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/fs.h"
#include "session/files.h"
#include "session/record.h"
#include "session/transcript.h"
#include "transcribe/wav_fixtures.h"

namespace orlavine::testing {

// A 16 kHz mono 16-bit WAV holding a tone of `hz` for `seconds`, its loudness
// swelling and fading every few seconds so that a waveform shows its shape.
inline std::string tone_wav(double seconds, double hz) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double loudness = 0.55 + 0.45 * std::sin(2 * M_PI * t / (seconds / 9 + 1));
    samples[i] = static_cast<int16_t>(16000 * loudness * std::sin(2 * M_PI * hz * t));
  }
  return wav16(1, 16000, samples);
}

// Meeting `id` of `seconds`, state done, in the profile folder.
inline Status put_meeting(const std::string& id, double seconds) {
  using namespace orlavine::session;
  SessionRecord record;
  record.id = id;
  record.title = "Reunião de teste";
  record.state = SessionState::Done;
  record.started_at = 1736087400.0;
  record.ended_at = record.started_at + seconds;
  record.duration_seconds = seconds;
  record.has_summary = true;
  record.summary = "## Resumo\n\n- Tudo certo\n\n## Próximos passos\n- **Enviar proposta** (Ana) amanhã";
  const std::vector<Segment> segments = {
      {0.5, 3.0, "Você", "voce", "Bom dia, vamos começar."},
      {3.5, 6.0, "Outros", "outros", "Vamos usar o kubernets amanhã."},
      {6.5, 9.0, "Você", "voce", "Combinado."},
  };
  auto write = [](Result<std::filesystem::path> path, const std::string& bytes) -> Status {
    if (!path) return Err(path.error().full_text());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    return write_atomic(*path, bytes);
  };
  TRY(write(record_path(id), session_record_to_json(record)));
  TRY(write(transcript_json_path(id), segments_to_json(segments)));
  TRY(write(recording_path(id, CHANNEL_VOCE, ".wav"), tone_wav(seconds, 440)));
  TRY(write(recording_path(id, CHANNEL_OUTROS, ".wav"), tone_wav(seconds, 660)));
  return {};
}

}  // namespace orlavine::testing
