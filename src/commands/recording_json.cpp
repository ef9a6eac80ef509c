/*
 * Builds the recording replies by appending to one string, and announces a record's new state as
 * an event. The append helpers each write a leading comma, so they fit only after an object's
 * first member. Absent optionals are written as null, which keeps their keys in the reply.
 */
#include <fmt/core.h>

#include "commands/recording.h"
#include "core/json_read.h"

namespace orlavine::commands {
namespace {

// With the key "mic_started" and true it appends ,"mic_started":true to the text.
void append_bool(std::string& out, std::string_view key, bool value) {
  out += ',';
  append_json_string(out, key);
  out += value ? ":true" : ":false";
}

void append_opt_text(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  out += ',';
  append_json_string(out, key);
  out += ':';
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

// Zero is written as 0 and stays distinct from null: a countdown that has run out against none
// running.
void append_opt_count(std::string& out, std::string_view key, const std::optional<std::uint64_t>& value) {
  out += ',';
  append_json_string(out, key);
  out += ':';
  out += value ? std::to_string(*value) : std::string("null");
}

}  // namespace

std::string start_recording_reply_json(const StartRecordingReply& reply) {
  std::string out = "{";
  // Writes the record's members without braces, so the flags below join the same object; it has to
  // come first because they bring the commas.
  session::serialize_session_record_fields(reply.record, out);
  append_bool(out, "capture_mic", reply.capture_mic);
  append_bool(out, "capture_system", reply.capture_system);
  append_bool(out, "mic_started", reply.mic_started);
  append_bool(out, "system_started", reply.system_started);
  append_opt_text(out, "mic_error", reply.mic_error);
  append_opt_text(out, "system_error", reply.system_error);
  out += '}';
  return out;
}

std::string recording_status_json(const RecordingStatus& status) {
  std::string out = "{\"state\":";
  append_json_string(out, status.state);
  out += ",\"session\":";
  if (status.session) {
    session::serialize_session_meta(*status.session, out);
  } else {
    out += "null";
  }
  append_bool(out, "call_active", status.call_active);
  append_opt_count(out, "silence_stop_in", status.silence_stop_in);
  append_opt_count(out, "call_end_stop_in", status.call_end_stop_in);
  out += '}';
  return out;
}

void emit_session_update(platform::EventSink& events, const session::SessionRecord& record) {
  std::string text;
  session::serialize_session_meta(record, text);
  // The event takes a JSON value, so the compact text is parsed back into one.
  auto value = parse_json(text);
  // A record that doesn't read back can't be announced; the caller goes on.
  if (value.ok()) events.emit("session:update", *value);
}

}  // namespace orlavine::commands
