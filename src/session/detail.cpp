/*
 * Gathers one meeting's files into a single value and writes that value out as JSON. Loading needs
 * the record first; each later part is read on its own, so a missing note costs only its own
 * field. The JSON is appended by hand, so a new field reaches the reply only when it is also
 * written here.
 */
#include "session/detail.h"

#include "core/fs.h"
#include "core/json.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/store.h"

namespace orlavine::session {
namespace fs = std::filesystem;

namespace {

// Takes the path as a Result, so a refused id and an unreadable file both end as none.
std::optional<std::string> read_optional_text(const Result<fs::path>& path) {
  if (!path) return std::nullopt;
  auto text = read_text_file(*path);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

void append_text_array(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ',';
    append_json_string(out, texts[i]);
  }
  out += ']';
}

}  // namespace

Result<SessionDetail> load_session_detail(std::string_view id) {
  auto record = load_session_record(id);
  // The cause of the load error is dropped here.
  if (!record) return Err(session_not_found_text(id));

  SessionDetail detail;
  detail.record = std::move(record).value();
  detail.note_markdown = read_optional_text(note_path(id));
  detail.transcript = read_optional_text(transcript_text_path(id));
  detail.segments = load_segments(id);
  for (std::string_view channel : CHANNELS) {
    auto wav = recording_path(id, channel, ".wav");
    if (wav && metadata_readable(*wav)) detail.audio_channels.emplace_back(channel);
  }
  if (auto roster = load_participant_roster(id)) detail.participants = std::move(*roster);
  // Unlike the note, none becomes "", so the reply cannot tell missing private notes from empty
  // ones.
  detail.private_notes = read_optional_text(private_notes_path(id)).value_or("");
  return detail;
}

void serialize_session_detail(const SessionDetail& d, std::string& out) {
  out += '{';
  // Writes no braces of its own; the comma that follows relies on it having written at least one
  // field.
  serialize_session_record_fields(d.record, out);
  out += ",\"note_markdown\":";
  append_optional_text(out, d.note_markdown);
  out += ",\"transcript\":";
  append_optional_text(out, d.transcript);
  out += ",\"segments\":[";
  for (size_t i = 0; i < d.segments.size(); ++i) {
    if (i != 0) out += ',';
    serialize_segment(d.segments[i], out);
  }
  out += "],\"audio_channels\":";
  append_text_array(out, d.audio_channels);
  out += ",\"participants\":";
  append_text_array(out, d.participants);
  out += ",\"private_notes\":";
  append_json_string(out, d.private_notes);
  out += '}';
}

std::string session_detail_to_json(const SessionDetail& detail) {
  std::string out;
  serialize_session_detail(detail, out);
  return out;
}

}  // namespace orlavine::session
