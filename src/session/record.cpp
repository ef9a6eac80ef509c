/*
 * Turns a meeting's record into JSON and back. Both text forms run through one list of fields,
 * write_fields, and MemberWriter's separators decide the layout. The object value is built from a
 * list of its own, so a new field has to go into both lists and into the reader. Reading converges
 * on session_record_from_node, whether it starts from text or from a parsed value.
 */
#include "session/record.h"

#include <cmath>

#include "core/json.h"
#include "core/json_read.h"

namespace orlavine::session {

namespace {

// Writes members one after the other; the separators make the pretty or the
// compact layout out of the same list of fields.
struct MemberWriter {
  std::string& out;
  std::string_view between;  // before every member but the first
  std::string_view colon;
  bool first = true;

  // With ",\n  " as `between` and ": " as `colon`, id and title come out as "id": "a", then a
  // comma, a newline and two spaces, then "title": "b". The separator goes before a member, so
  // none is left after the last.
  void key(std::string_view name) {
    if (!first) out += between;
    first = false;
    append_json_string(out, name);
    out += colon;
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    append_json_string(out, value);
  }
  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    if (value) {
      append_json_string(out, *value);
    } else {
      out += "null";
    }
  }
  void number(std::string_view name, double value) {
    key(name);
    append_json_number(out, value);
  }
  void optional_number(std::string_view name, const std::optional<double>& value) {
    key(name);
    if (value) {
      append_json_number(out, *value);
    } else {
      out += "null";
    }
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out += value ? "true" : "false";
  }
  // A nested value, laid out like the members around it.
  void value(std::string_view name, const Json& value) {
    key(name);
    // The separator tells the layout: one with a newline means pretty.
    if (between.find('\n') == std::string_view::npos) {
      out += json_compact(value);
      return;
    }
    const std::string pretty = json_pretty(value);
    for (char c : pretty) {
      out.push_back(c);
      // The member sits one level deep, so each line after the first moves two spaces right. JSON
      // escapes newlines inside strings, so only those of the layout match here and no text
      // changes.
      if (c == '\n') out += "  ";
    }
  }
};

}  // namespace

Json failed_pieces_to_value(const FailedPieces& failed) {
  Json pieces = Json::array();
  for (const FailedPiece& p : failed.pieces) {
    Json piece{{"channel", p.channel}, {"start", p.start}, {"end", p.end}, {"error", p.error}};
    if (p.kept_earlier_text) piece["kept_earlier_text"] = true;
    pieces.push_back(std::move(piece));
  }
  return Json{{"total", failed.total}, {"pieces", std::move(pieces)}};
}

namespace {

// The reads are not checked one by one: finish reports a failure, and the piece is returned only
// after it passes, so no half-read piece gets out.
Result<FailedPiece> parse_failed_piece(const JsonNode& node) {
  FailedPiece p;
  RecordReader f(node, "FailedPiece");
  f.required("channel", p.channel);
  f.required("start", p.start);
  f.required("end", p.end);
  f.defaulted("error", p.error);
  f.defaulted("kept_earlier_text", p.kept_earlier_text);
  TRY(f.finish());
  return p;
}

Result<FailedPieces> parse_failed_pieces(const JsonNode& node) {
  FailedPieces out;
  RecordReader f(node, "FailedPieces");
  f.required("total", out.total);
  f.required("pieces", out.pieces, parse_failed_piece);
  TRY(f.finish());
  return out;
}

// The order of these calls is the order of the keys in both text forms, so moving one changes the
// bytes of every record written.
void write_fields(const SessionRecord& r, MemberWriter w) {
  w.text("id", r.id);
  w.text("title", r.title);
  w.text("state", session_state_name(r.state));
  w.number("started_at", r.started_at);
  w.optional_number("ended_at", r.ended_at);
  w.number("duration_seconds", r.duration_seconds);
  w.boolean("has_summary", r.has_summary);
  w.optional_text("summary_backend", r.summary_backend);
  w.optional_text("summary", r.summary);
  w.optional_text("error", r.error);
  w.text("progress", r.progress);
  if (r.failed_pieces) w.value("failed_pieces", failed_pieces_to_value(*r.failed_pieces));
}

// JSON has no infinity or NaN, so the value holds null for them.
Json number_value(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

template <typename T>
Json optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  // Only doubles need the finite check, so ended_at goes through number_value while the text
  // fields are copied as they are.
  if constexpr (std::is_same_v<T, double>) {
    return number_value(*value);
  } else {
    return *value;
  }
}

}  // namespace

// The enum value is the index, so SESSION_STATE_NAMES must keep the order of SessionState: Done is
// 3 and gives "done". Reading uses the same table, so a name written here is recognised there.
std::string_view session_state_name(SessionState state) { return SESSION_STATE_NAMES[static_cast<size_t>(state)]; }

Json session_state_to_value(SessionState state) { return std::string(session_state_name(state)); }

std::string session_record_to_json(const SessionRecord& record) {
  // The first member gets no separator, so its newline and indent are written here.
  std::string out = "{\n  ";
  write_fields(record, MemberWriter{out, ",\n  ", ": "});
  out += "\n}";
  return out;
}

// No comma goes before the first member or after the last: a caller with other members around
// these adds its own.
void serialize_session_record_fields(const SessionRecord& record, std::string& out) {
  write_fields(record, MemberWriter{out, ",", ":"});
}

void serialize_session_meta(const SessionRecord& record, std::string& out) {
  out.push_back('{');
  serialize_session_record_fields(record, out);
  out.push_back('}');
}

Json session_record_to_value(const SessionRecord& r) {
  Json v = Json::object();
  v["id"] = r.id;
  v["title"] = r.title;
  v["state"] = session_state_to_value(r.state);
  v["started_at"] = number_value(r.started_at);
  v["ended_at"] = optional_value(r.ended_at);
  v["duration_seconds"] = number_value(r.duration_seconds);
  v["has_summary"] = r.has_summary;
  v["summary_backend"] = optional_value(r.summary_backend);
  v["summary"] = optional_value(r.summary);
  v["error"] = optional_value(r.error);
  v["progress"] = r.progress;
  if (r.failed_pieces) v["failed_pieces"] = failed_pieces_to_value(*r.failed_pieces);
  return v;
}

Result<SessionRecord> session_record_from_node(const JsonNode& node) {
  SessionRecord r;
  RecordReader f(node, "SessionRecord");
  f.required("id", r.id);
  f.required("title", r.title);
  f.required("state", r.state, SESSION_STATE_NAMES);
  f.required("started_at", r.started_at);
  f.defaulted("ended_at", r.ended_at);
  f.defaulted("duration_seconds", r.duration_seconds);
  f.defaulted("has_summary", r.has_summary);
  f.defaulted("summary_backend", r.summary_backend);
  f.defaulted("summary", r.summary);
  f.defaulted("error", r.error);
  f.defaulted("progress", r.progress);
  f.defaulted("failed_pieces", r.failed_pieces, parse_failed_pieces);
  TRY(f.finish());
  return r;
}

Result<SessionRecord> parse_session_record(std::string_view text) {
  // `doc` need only live through the call, since the record owns its strings.
  const JsonNode doc = TRY(parse_json_document(text));
  return session_record_from_node(doc);
}

Result<SessionRecord> session_record_from_value(const Json& value) {
  return session_record_from_node(to_json_node(value));
}

}  // namespace orlavine::session
