/*
 * Turns a meeting's participants into JSON text and back, and reads the roster alone. Stored text
 * is parsed to a JsonNode and goes through participants_from_node, while a value already held as
 * Json goes through participants_from_value, which converts it piece by piece. Both read spans
 * with parse_span, so a change to the span's form belongs there and in participants_to_json
 * together.
 */
#include "session/participants.h"

#include <array>

#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "session/file_caches.h"
#include "session/files.h"

namespace orlavine::session {
namespace fs = std::filesystem;

namespace {

// A bad member surfaces only at finish(), so the span must not be used before it. Nothing here
// checks that start comes before end.
Result<SpeakingSpan> parse_span(const JsonNode& node) {
  SpeakingSpan s;
  RecordReader f(node, "SpeakingSpan");
  f.required("name", s.name);
  f.required("start", s.start);
  f.required("end", s.end);
  TRY(f.finish());
  return s;
}

}  // namespace

std::string participants_to_json(const Participants& p) {
  // Made an array at once, so a meeting without spans writes [] and not null.
  OrderedJson speaking = OrderedJson::array();
  for (const SpeakingSpan& s : p.speaking) {
    OrderedJson span = OrderedJson::object();
    span["name"] = s.name;
    span["start"] = s.start;
    span["end"] = s.end;
    speaking.push_back(std::move(span));
  }
  OrderedJson v = OrderedJson::object();
  v["roster"] = p.roster;
  v["speaking"] = std::move(speaking);
  return json_pretty(v);
}

Status write_participants(std::string_view id, const Participants& participants) {
  const fs::path path = TRY(participants_path(id));
  return write_atomic(path, participants_to_json(participants));
}

Result<Participants> participants_from_node(const JsonNode& node) {
  Participants p;
  RecordReader f(node, "Participants");
  f.required("roster", p.roster);
  f.required("speaking", p.speaking, parse_span);
  TRY(f.finish());
  return p;
}

Result<Participants> participants_from_value(const Json& value) {
  // A value that is not an object gives end() twice, and the test below stops there before
  // speaking is dereferenced.
  const auto roster = value.is_object() ? value.find("roster") : value.end();
  const auto speaking = value.is_object() ? value.find("speaking") : value.end();
  if (roster == value.end() || speaking == value.end() || !speaking->is_array()) {
    // The reader's own error, from a tree of the members it reads (the others
    // may be large, and are never read).
    if (!value.is_object()) return participants_from_node(to_json_node(value));
    std::vector<JsonMember> members;
    // For {"roster": ["Ana"]} only roster is copied, and participants_from_node then fails on the
    // absent speaking.
    for (const auto& it : {roster, speaking}) {
      if (it != value.end()) members.emplace_back(it.key(), to_json_node(*it));
    }
    const JsonNode read_members = JsonNode::of_object(std::move(members));
    return participants_from_node(read_members);
  }
  // A tree of one span at a time: a value from outside is not held twice.
  Participants p;
  TRY(read_json(to_json_node(*roster), p.roster));
  p.speaking.reserve(speaking->size());
  // The first span that does not read fails the whole value; no shorter list is returned.
  for (const Json& span : *speaking) p.speaking.push_back(TRY(parse_span(to_json_node(span))));
  return p;
}

std::optional<Participants> load_participants(std::string_view id) {
  auto path = participants_path(id);
  if (!path) return std::nullopt;
  auto text = read_text_file(*path);
  if (!text) return std::nullopt;
  auto doc = parse_json_document(*text);
  if (!doc) return std::nullopt;
  auto participants = participants_from_node(*doc);
  if (!participants) return std::nullopt;
  return std::move(participants).value();
}

std::optional<std::vector<std::string>> participant_roster_of(std::string_view text) {
  static constexpr std::array<std::string_view, 1> kRoster = {"roster"};
  auto doc = parse_json_document(text, kRoster);
  if (!doc) return std::nullopt;
  // This reader requires speaking too, so a roster is not given for participants that
  // load_participants would refuse.
  auto participants = participants_from_node(*doc);
  if (!participants) return std::nullopt;
  return std::move(participants->roster);
}

std::optional<std::vector<std::string>> load_participant_roster(std::string_view id) {
  return library_roster(id);
}

}  // namespace orlavine::session
