// One meeting's record and its JSON forms: the pretty file form and the compact
// form keep the fields in declaration order; the object value keeps its keys in
// byte order like every generic value.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orlavine {
class JsonNode;
}

namespace orlavine::session {

enum class SessionState { Idle, Recording, Processing, Done, Error };

// The names in JSON, in declaration order.
inline constexpr std::array<std::string_view, 5> SESSION_STATE_NAMES = {"idle", "recording", "processing",
                                                                        "done", "error"};

// A stretch of the recording whose transcription the service did not give:
// its channel, where it lies in the recording (seconds from the start) and
// why it failed. A re-transcription keeps the earlier transcript's text of
// such a stretch; `kept_earlier_text` says the transcript holds some.
struct FailedPiece {
  std::string channel;
  double start = 0.0;
  double end = 0.0;
  std::string error;
  bool kept_earlier_text = false;  // written only when set, which older readers skip

  bool operator==(const FailedPiece&) const = default;
};

// The pieces a finished meeting's transcript lacks, out of all its pieces.
struct FailedPieces {
  std::uint64_t total = 0;
  std::vector<FailedPiece> pieces;

  bool operator==(const FailedPieces&) const = default;
};

struct SessionRecord {
  std::string id;     // names every file of the meeting
  std::string title;  // free text, may be empty
  SessionState state = SessionState::Idle;
  double started_at = 0.0;          // seconds since 1970-01-01 UTC
  std::optional<double> ended_at;   // absent while recording
  double duration_seconds = 0.0;    // 0 until the recording stops
  bool has_summary = false;
  std::optional<std::string> summary_backend;  // kept as read, written back unchanged
  std::optional<std::string> summary;          // the note body (Markdown)
  std::optional<std::string> error;            // the cause when `state` is Error
  std::string progress;                        // always Portuguese
  // Set on a meeting that ended done with part of its transcript missing,
  // for the user to see and ask again. Written only when set: a record
  // without it is byte for byte what older versions write, and their readers
  // (and peers') skip the key.
  std::optional<FailedPieces> failed_pieces;

  bool operator==(const SessionRecord&) const = default;
};

std::string_view session_state_name(SessionState state);
nlohmann::json session_state_to_value(SessionState state);

// The file form: pretty, two-space indent, declaration order, no final newline.
// Numbers in the shortest exact form with ".0" on whole values; non-finite
// numbers and absent optionals are null; all eleven keys are always written,
// and `failed_pieces` after them when it is set.
std::string session_record_to_json(const SessionRecord& record);
// Appends the compact form, "{...}" with no white space outside strings.
void serialize_session_meta(const SessionRecord& record, std::string& out);
// Appends the eleven members of the compact form without the braces, for
// replies that carry the record's fields inline in a larger object.
void serialize_session_record_fields(const SessionRecord& record, std::string& out);
// {"total": N, "pieces": [{"channel", "start", "end", "error"}, ...]}, keys in byte order;
// a piece whose earlier text was kept also has "kept_earlier_text": true.
nlohmann::json failed_pieces_to_value(const FailedPieces& failed);
// An object value (keys in byte order), for packages and synchronisation.
nlohmann::json session_record_to_value(const SessionRecord& record);

// Reads the text of one record file: `id`, `title`, `state` and `started_at`
// are required, the rest default; unknown keys are skipped; a duplicate key, a
// wrong type, an unknown state name or trailing text fail with the reader's
// message and its line and column.
Result<SessionRecord> parse_session_record(std::string_view text);
// The same rules applied to a value already parsed (a package, a sync payload).
Result<SessionRecord> session_record_from_node(const JsonNode& node);
Result<SessionRecord> session_record_from_value(const nlohmann::json& value);

}  // namespace orlavine::session
