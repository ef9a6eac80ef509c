// A generated library of one-hour meetings for the synchronisation benchmarks:
// each about 700 segments and 68 KB of transcript, with a note, private notes
// and a participants file. Meeting n is the same every time, so a service can
// make its pull pages from n alone and a library on disk can be reused.
#pragma once

#include <fmt/core.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/paths.h"
#include "core/json.h"
#include "session/ids.h"
#include "session/participants.h"
#include "session/record.h"
#include "session/transcript.h"

namespace orlavine::bench {

inline constexpr int SEGMENTS_PER_MEETING = 700;

inline double meeting_started_at(int n) { return 1'600'000'000.0 + n * 7200.0; }

inline std::string meeting_id(int n) {
  return session::session_id_at(std::chrono::system_clock::time_point(
      std::chrono::milliseconds(static_cast<long long>(meeting_started_at(n) * 1000))));
}

inline session::SessionRecord meeting_record(int n) {
  session::SessionRecord r;
  r.id = meeting_id(n);
  r.started_at = meeting_started_at(n);
  r.ended_at = r.started_at + 3600.0;
  r.duration_seconds = 3600.0;
  r.title = fmt::format("Reunião semanal de planejamento {}", n);
  r.state = session::SessionState::Done;
  r.progress = "Concluído";
  return r;
}

inline std::vector<session::Segment> meeting_segments(int n) {
  static const char* const WORDS[] = {"então", "a gente", "precisa", "revisar", "o orçamento", "do trimestre",
                                      "antes", "da entrega", "com o cliente", "e depois", "alinhar", "o time"};
  std::vector<session::Segment> segments;
  segments.reserve(SEGMENTS_PER_MEETING);
  for (int i = 0; i < SEGMENTS_PER_MEETING; ++i) {
    std::string text;
    for (int w = 0; w < 4 + (i + n) % 3; ++w) {
      if (!text.empty()) text += ' ';
      text += WORDS[(i * 7 + w * 5 + n) % 12];
    }
    text += '.';
    const double at = 5.0 * i;
    const bool you = (i + n) % 3 == 0;
    segments.push_back({at, at + 4.5, you ? "Você" : "Outros", you ? "voce" : "outros", std::move(text)});
  }
  return segments;
}

inline session::Participants meeting_participants(int n) {
  return {{"Ana", "Caio", fmt::format("Convidado {}", n % 50)}, {{"Ana", 0.0, 30.0}, {"Caio", 30.0, 60.0}}};
}

inline std::string meeting_note(int n) {
  return fmt::format("# Reunião {}\n\n- Orçamento revisado.\n- Entrega alinhada com o cliente.\n", n);
}

// The pull item of meeting n as a service holds it, updated at `updated_at`.
inline std::string meeting_item_json(int n, std::int64_t updated_at) {
  std::string out = R"({"deleted":false,"id":")" + meeting_id(n) + R"(","kind":"meeting","payload":{"note_md":)";
  out += json_compact(Json(meeting_note(n)));
  out += R"(,"participants":)";
  out += session::participants_to_json(meeting_participants(n));
  out += R"(,"private_notes":"só minhas","record":)";
  out += json_compact(session::session_record_to_value(meeting_record(n)));
  out += R"(,"segments":)";
  out += session::segments_to_json(meeting_segments(n));
  out += R"(},"updated_at":)" + std::to_string(updated_at) + "}";
  return out;
}

// Meetings [0, count) written into the data folder in use, quickly (no flush
// to disk): the record, note, private notes, both transcript files and the
// participants file.
inline void write_library(int count) {
  namespace fs = std::filesystem;
  fs::create_directories(config::notes_dir());
  fs::create_directories(config::transcripts_dir());
  const auto put = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  for (int n = 0; n < count; ++n) {
    const std::string id = meeting_id(n);
    const auto segments = meeting_segments(n);
    put(config::notes_dir() / (id + ".json"), session::session_record_to_json(meeting_record(n)));
    put(config::notes_dir() / (id + ".md"), meeting_note(n));
    put(config::notes_dir() / (id + ".private.md"), "só minhas");
    put(config::transcripts_dir() / (id + ".txt"), session::transcript_text(segments));
    put(config::transcripts_dir() / (id + ".json"), session::segments_to_json(segments));
    put(config::transcripts_dir() / (id + ".participants.json"),
        session::participants_to_json(meeting_participants(n)));
  }
}

}  // namespace orlavine::bench
