// The Teams roster of a meeting and the spans in which each participant spoke,
// stored beside the transcript as transcripts/{id}.participants.json.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orlavine {
class JsonNode;
}

namespace orlavine::session {

struct SpeakingSpan {
  std::string name;
  double start = 0.0;  // seconds from the start of the roster watch
  double end = 0.0;
  bool operator==(const SpeakingSpan&) const = default;
};

struct Participants {
  std::vector<std::string> roster;      // display names, as the watcher found them
  std::vector<SpeakingSpan> speaking;
  bool operator==(const Participants&) const = default;
};

// The file form: pretty, keys roster then speaking, no final newline.
std::string participants_to_json(const Participants& participants);
// Writes the file form through write_atomic.
Status write_participants(std::string_view id, const Participants& participants);
// The meeting's participants, or none when the file is missing or doesn't read.
std::optional<Participants> load_participants(std::string_view id);
// Its roster alone, read with the same rules (none exactly when
// load_participants gives none) and kept per file until the file changes.
std::optional<std::vector<std::string>> load_participant_roster(std::string_view id);
// The same of a file's text.
std::optional<std::vector<std::string>> participant_roster_of(std::string_view text);
// A value read with the file's rules, failing with the reader's error.
Result<Participants> participants_from_value(const nlohmann::json& value);
Result<Participants> participants_from_node(const JsonNode& node);

}  // namespace orlavine::session
