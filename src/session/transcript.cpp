#include "session/transcript.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "session/detail.h"
#include "session/file_caches.h"
#include "session/files.h"
#include "session/store.h"

namespace orlavine::session {
namespace fs = std::filesystem;

namespace {

// The whole seconds of `start`, saturating: negative and NaN give 0.
std::uint64_t whole_seconds(double start) {
  if (std::isnan(start) || start <= 0.0) return 0;
  // 2^64 is the first double past the largest unsigned 64-bit value.
  if (start >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(start);
}

// Appends "HH:MM:SS": at least two digits of hours, as many more as the hours
// take. The text file writes one a segment, so it goes straight into `out`.
void append_timestamp(std::string& out, double start) {
  const std::uint64_t seconds = whole_seconds(start);
  const std::uint64_t hours = seconds / 3600;
  const auto minutes = static_cast<unsigned>((seconds - hours * 3600) / 60);
  const auto secs = static_cast<unsigned>(seconds % 60);
  // Up to 5124095576030431 hours (2^64 - 1 seconds): 16 digits.
  char text[32];
  char* o = text;
  if (hours < 10) *o++ = '0';
  o = std::to_chars(o, text + sizeof text, hours).ptr;
  *o++ = ':';
  *o++ = static_cast<char>('0' + minutes / 10);
  *o++ = static_cast<char>('0' + minutes % 10);
  *o++ = ':';
  *o++ = static_cast<char>('0' + secs / 10);
  *o++ = static_cast<char>('0' + secs % 10);
  out.append(text, static_cast<std::size_t>(o - text));
}

Result<Segment> parse_segment(const JsonNode& node) {
  Segment s;
  RecordReader f(node, "Segment");
  f.required("start", s.start);
  f.required("end", s.end);
  f.required("speaker", s.speaker);
  f.defaulted("channel", s.channel);
  f.required("text", s.text);
  TRY(f.finish());
  return s;
}

}  // namespace

std::string transcript_timestamp(double start) {
  std::string out;
  append_timestamp(out, start);
  return out;
}

std::string transcript_text(const std::vector<Segment>& segments) {
  std::string out;
  append_transcript_text(segments, out);
  return out;
}

void append_transcript_text(std::span<const Segment> segments, std::string& out) {
  const std::size_t from = out.size();
  for (const Segment& s : segments) {
    out += '[';
    append_timestamp(out, s.start);
    out += "] ";
    out += s.speaker;
    out += ": ";
    out += s.text;
    out += '\n';
  }
  // Only the separator after the last line goes; a text's own final line feed stays.
  if (out.size() > from) out.pop_back();
}

void serialize_segment(const Segment& s, std::string& out) {
  out += "{\"start\":";
  append_json_number(out, s.start);
  out += ",\"end\":";
  append_json_number(out, s.end);
  out += ",\"speaker\":";
  append_json_string(out, s.speaker);
  out += ",\"channel\":";
  append_json_string(out, s.channel);
  out += ",\"text\":";
  append_json_string(out, s.text);
  out += '}';
}

std::string segments_to_json(const std::vector<Segment>& segments) {
  std::string out;
  append_segments_json(segments, out);
  return out;
}

void append_segments_json(std::span<const Segment> segments, std::string& out) {
  if (segments.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const Segment& s : segments) {
    out += first ? "\n  {\n    \"start\": " : ",\n  {\n    \"start\": ";
    first = false;
    append_json_number(out, s.start);
    out += ",\n    \"end\": ";
    append_json_number(out, s.end);
    out += ",\n    \"speaker\": ";
    append_json_string(out, s.speaker);
    out += ",\n    \"channel\": ";
    append_json_string(out, s.channel);
    out += ",\n    \"text\": ";
    append_json_string(out, s.text);
    out += "\n  }";
  }
  out += "\n]";
}

Status write_transcript(std::string_view id, const std::vector<Segment>& segments) {
  std::string buffer;
  return write_transcript(id, segments, buffer);
}

Status write_transcript(std::string_view id, std::span<const Segment> segments, std::string& buffer) {
  const fs::path text_path = TRY(transcript_text_path(id));
  const fs::path json_path = TRY(transcript_json_path(id));
  buffer.clear();
  append_transcript_text(segments, buffer);
  TRY(write_atomic(text_path, buffer));
  buffer.clear();
  append_segments_json(segments, buffer);
  return write_atomic(json_path, buffer);
}

Result<std::vector<Segment>> segments_from_node(const JsonNode& node) {
  std::vector<Segment> segments;
  TRY(read_json(node, segments, parse_segment));
  return segments;
}

Result<std::vector<Segment>> segments_from_value(const Json& value) {
  std::vector<Segment> segments;
  if (value.is_array()) segments.reserve(value.size());
  TRY(for_each_segment_of_value(value, [&](Segment&& segment) {
    segments.push_back(std::move(segment));
    return Ok();
  }));
  return segments;
}

Status for_each_segment_of_value(const Json& value, const std::function<Status(Segment&&)>& take) {
  // Not a list: the reader's own error, from a tree of the value (which holds
  // no segments to speak of).
  if (!value.is_array()) {
    TRY(segments_from_node(to_json_node(value)));
    return Ok();
  }
  // One segment's tree at a time: a whole transcript's would weigh several
  // times the transcript.
  for (const Json& item : value) TRY(take(TRY(parse_segment(to_json_node(item)))));
  return Ok();
}

std::vector<Segment> load_segments(std::string_view id) {
  auto path = transcript_json_path(id);
  if (!path) return {};
  auto text = read_text_file(*path);
  if (!text) return {};
  return segments_of(*text);
}

std::vector<Segment> segments_of(std::string_view text) {
  auto doc = parse_json_document(text);
  if (!doc) return {};
  auto segments = segments_from_node(*doc);
  if (!segments) return {};
  return std::move(segments).value();
}

std::vector<std::string> transcript_speakers_of(std::string_view text) {
  static constexpr std::array<std::string_view, 1> kSpeaker = {"speaker"};
  std::vector<std::string> speakers;
  const Status read = for_each_json_item(text, kSpeaker, [&](const JsonNode& node) -> Status {
    // Only the speakers are kept of the text (the other strings read as
    // empty); one segment that does not read empties the whole list.
    Segment s = TRY(parse_segment(node));
    if (std::find(speakers.begin(), speakers.end(), s.speaker) == speakers.end()) speakers.push_back(std::move(s.speaker));
    return Ok();
  });
  if (!read) return {};
  return speakers;
}

std::vector<std::string> load_transcript_speakers(std::string_view id) {
  return library_speakers(id);
}

Result<SessionDetail> replace_transcript(std::string_view id, const std::vector<Segment>& segments) {
  // Under the meeting's record lock, as every save of the user's is.
  const bool written = TRY(write_if_session_exists(id, [&] { return write_transcript(id, segments); }));
  if (!written) return Err(session_not_found_text(id));
  return load_session_detail(id);
}

}  // namespace orlavine::session
