// A meeting's transcript, stored twice in the transcripts folder: the segments
// as a JSON array (what every reader uses) and a timed text file (what the
// meeting view shows and the note writer reads).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orlavine {
class JsonNode;
}

namespace orlavine::session {

struct SessionDetail;

struct Segment {
  double start = 0.0;  // seconds from the start of the recording
  double end = 0.0;
  std::string speaker;
  std::string channel;  // "voce", "outros" or empty when the source gave none
  std::string text;

  bool operator==(const Segment&) const = default;
};

// A segment whose texts are held elsewhere (a pulled item's text, say).
// `verbatim` marks, a bit each (SPEAKER, CHANNEL, TEXT), the texts known to
// need no escape in a JSON string: no quote, backslash or control byte, and
// valid UTF-8. Those are written as they stand.
struct SegmentView {
  static constexpr unsigned char SPEAKER = 1;
  static constexpr unsigned char CHANNEL = 2;
  static constexpr unsigned char TEXT = 4;

  double start = 0.0;
  double end = 0.0;
  std::string_view speaker;
  std::string_view channel;
  std::string_view text;
  unsigned char verbatim = 0;

  Segment owned() const { return Segment{start, end, std::string(speaker), std::string(channel), std::string(text)}; }
  friend bool operator==(const SegmentView& a, const Segment& b) {
    return a.start == b.start && a.end == b.end && a.speaker == b.speaker && a.channel == b.channel && a.text == b.text;
  }
};

// "hh:mm:ss" of the whole seconds in `start` (negative or NaN as 0, hours not
// limited to two digits).
std::string transcript_timestamp(double start);
// The text file: "[hh:mm:ss] speaker: text" per segment, joined by line feeds.
std::string transcript_text(const std::vector<Segment>& segments);
// The JSON file form: a pretty array, keys start, end, speaker, channel, text.
std::string segments_to_json(const std::vector<Segment>& segments);
// The same two forms appended to `out`, for a writer that keeps one buffer
// for many transcripts.
void append_transcript_text(std::span<const Segment> segments, std::string& out);
void append_segments_json(std::span<const Segment> segments, std::string& out);
void append_transcript_text(std::span<const SegmentView> segments, std::string& out);
void append_segments_json(std::span<const SegmentView> segments, std::string& out);
// Appends one segment as a compact object.
void serialize_segment(const Segment& segment, std::string& out);

// Writes the text file, then the JSON file, each through write_atomic; the
// first failure is returned (the text file may then be newer than the JSON).
Status write_transcript(std::string_view id, const std::vector<Segment>& segments);
// The same through `buffer`, which a writer of many transcripts keeps
// from one to the next.
Status write_transcript(std::string_view id, std::span<const Segment> segments, std::string& buffer);
Status write_transcript(std::string_view id, std::span<const SegmentView> segments, std::string& buffer);

// The segments of the JSON file; empty when it is missing or any part of it
// doesn't read (never a partial list).
std::vector<Segment> load_segments(std::string_view id);
// The same of a JSON file's text, already checked to be UTF-8.
std::vector<Segment> segments_of(std::string_view text);

// The speakers of the segments load_segments gives, each once, in the order
// they first speak; the texts are checked but not copied. Kept per file until
// the file changes.
std::vector<std::string> load_transcript_speakers(std::string_view id);
// The same of a JSON file's text.
std::vector<std::string> transcript_speakers_of(std::string_view text);
// The same of a text already checked to be UTF-8 (as the program's files are
// when read), a little faster.
std::vector<std::string> transcript_speakers_of_utf8(std::string_view text);

// An array of segment objects read with the same rules, failing with the
// reader's error ("missing field `text`", ...).
Result<std::vector<Segment>> segments_from_value(const nlohmann::json& value);
// The same segments handed to `take` one at a time, none of them kept; the
// first error (of a segment, or of `take`) ends the reading.
Status for_each_segment_of_value(const nlohmann::json& value, const std::function<Status(Segment&&)>& take);
Result<std::vector<Segment>> segments_from_node(const JsonNode& node);

// Replaces the whole transcript of a meeting whose record file exists, under
// its record lock, and returns the detail read back. Stores the list as
// given: no sorting, no checks.
Result<SessionDetail> replace_transcript(std::string_view id, const std::vector<Segment>& segments);

}  // namespace orlavine::session
