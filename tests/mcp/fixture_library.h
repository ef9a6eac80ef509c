// Writes meetings into the data folder of the current profile, the way the
// store keeps them, for the tool tests, the end-to-end server and the benchmark.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/store.h"
#include "session/transcript.h"

namespace orlavine::testing {

struct FixtureMeeting {
  std::string id;
  std::string title;
  double duration_seconds = 0.0;
  std::optional<std::string> summary;
  std::string private_notes;                    // written when not empty
  std::optional<std::vector<std::string>> roster;  // a participants file when set
  std::vector<std::pair<std::string, std::string>> utterances;  // (speaker, text); a transcript when not empty
  session::SessionState state = session::SessionState::Done;
};

inline void write_meeting(const FixtureMeeting& m) {
  session::SessionRecord r;
  r.id = m.id;
  r.title = m.title;
  r.state = m.state;
  r.duration_seconds = m.duration_seconds;
  r.summary = m.summary;
  r.has_summary = m.summary.has_value();
  r.progress = "Pronto.";
  (void)session::save_session_record(r);
  if (!m.private_notes.empty()) (void)write_atomic(*session::private_notes_path(m.id), m.private_notes);
  if (m.roster) (void)session::write_participants(m.id, session::Participants{*m.roster, {}});
  if (!m.utterances.empty()) {
    std::vector<session::Segment> segments;
    double t = 0;
    for (const auto& [speaker, text] : m.utterances) {
      segments.push_back(session::Segment{t, t + 5, speaker, speaker == "Você" ? "voce" : "outros", text});
      t += 5;
    }
    (void)session::write_transcript(m.id, segments);
  }
}

// A small library: three meetings of March 2025 with notes, rosters and transcripts.
inline std::vector<FixtureMeeting> small_library() {
  return {
      {"20250303-100000-000", "Planejamento de orçamento 2025", 1800, "Orçamento aprovado.", "Budget review next week.",
       std::vector<std::string>{"Ana Souza", "Bruno Lima"},
       {{"Você", "Vamos revisar o orçamento."}, {"Ana Souza", "Concordo."}, {"Você", "Ótimo."}}},
      {"20250305-143000-500", "Daily de vendas", 900, std::nullopt, "", std::nullopt,
       {{"Outros", "Bom dia."}, {"Você", "Bom dia a todos."}}},
      {"20250310-090000", "Retro do time", 3600, "Ações definidas.", "", std::vector<std::string>{"Carla Dias"}, {}},
  };
}

}  // namespace orlavine::testing
