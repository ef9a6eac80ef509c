#include "session/transcript.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/json_tree_budget.h"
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

// Up to 5124095576030431 hours (2^64 - 1 seconds): 16 digits, and six more.
constexpr std::size_t TIMESTAMP_MAX = 32;

// Writes "HH:MM:SS" at `o`: at least two digits of hours, as many more as
// the hours take. Returns its end.
char* write_timestamp(char* o, double start) {
  const std::uint64_t seconds = whole_seconds(start);
  const std::uint64_t hours = seconds / 3600;
  const auto minutes = static_cast<unsigned>((seconds - hours * 3600) / 60);
  const auto secs = static_cast<unsigned>(seconds % 60);
  if (hours < 10) *o++ = '0';
  o = std::to_chars(o, o + 20, hours).ptr;
  *o++ = ':';
  *o++ = static_cast<char>('0' + minutes / 10);
  *o++ = static_cast<char>('0' + minutes % 10);
  *o++ = ':';
  *o++ = static_cast<char>('0' + secs / 10);
  *o++ = static_cast<char>('0' + secs % 10);
  return o;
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
  char text[TIMESTAMP_MAX];
  return std::string(text, write_timestamp(text, start));
}

std::string transcript_text(const std::vector<Segment>& segments) {
  std::string out;
  append_transcript_text(segments, out);
  return out;
}

namespace {

unsigned char verbatim_of(const Segment&) { return 0; }
unsigned char verbatim_of(const SegmentView& s) { return s.verbatim; }

// The transcript files are laid out in room made for them at once, each
// piece written in place: a transcript of hundreds of segments would
// otherwise be thousands of appends.
template <std::size_t N>
char* put(char* o, const char (&text)[N]) {
  std::memcpy(o, text, N - 1);
  return o + N - 1;
}

char* put(char* o, std::string_view text) {
  // An empty view may have no bytes to point at.
  if (!text.empty()) std::memcpy(o, text.data(), text.size());
  return o + text.size();
}

// A segment's text as a JSON string, as it stands when known to need no escape.
std::size_t string_room(std::string_view text, bool verbatim) {
  return verbatim ? text.size() + 2 : json_string_size(text);
}

char* put_string(char* o, std::string_view text, bool verbatim) {
  if (!verbatim) return write_json_string(o, text);
  *o++ = '"';
  o = put(o, text);
  *o++ = '"';
  return o;
}

// Runs `write` on room for `room` more bytes of `out`, then keeps what it wrote.
template <typename Write>
void append_in_room(std::string& out, std::size_t room, Write write) {
  const std::size_t from = out.size();
  out.resize(from + room);
  char* const begin = out.data() + from;
  out.resize(from + static_cast<std::size_t>(write(begin) - begin));
}

template <typename S>
void append_text_of(std::span<const S> segments, std::string& out) {
  if (segments.empty()) return;
  std::size_t room = 0;
  for (const S& s : segments) room += TIMESTAMP_MAX + 6 + s.speaker.size() + s.text.size();
  append_in_room(out, room, [&](char* o) {
    for (const S& s : segments) {
      *o++ = '[';
      o = write_timestamp(o, s.start);
      o = put(o, "] ");
      o = put(o, s.speaker);
      o = put(o, ": ");
      o = put(o, s.text);
      *o++ = '\n';
    }
    // Only the separator after the last line goes; a text's own final line feed stays.
    return o - 1;
  });
}

template <typename S>
void append_json_of(std::span<const S> segments, std::string& out) {
  if (segments.empty()) {
    out += "[]";
    return;
  }
  constexpr char FIRST[] = "\n  {\n    \"start\": ";
  constexpr char NEXT[] = ",\n  {\n    \"start\": ";
  constexpr char END[] = ",\n    \"end\": ";
  constexpr char SPEAKER[] = ",\n    \"speaker\": ";
  constexpr char CHANNEL[] = ",\n    \"channel\": ";
  constexpr char TEXT[] = ",\n    \"text\": ";
  constexpr char CLOSE[] = "\n  }";
  constexpr std::size_t FIXED =
      sizeof NEXT + sizeof END + sizeof SPEAKER + sizeof CHANNEL + sizeof TEXT + sizeof CLOSE + 2 * JSON_NUMBER_MAX;
  std::size_t room = 3;
  for (const S& s : segments) {
    const unsigned char verbatim = verbatim_of(s);
    room += FIXED + string_room(s.speaker, (verbatim & SegmentView::SPEAKER) != 0) +
            string_room(s.channel, (verbatim & SegmentView::CHANNEL) != 0) +
            string_room(s.text, (verbatim & SegmentView::TEXT) != 0);
  }
  append_in_room(out, room, [&](char* o) {
    *o++ = '[';
    bool first = true;
    for (const S& s : segments) {
      const unsigned char verbatim = verbatim_of(s);
      o = first ? put(o, FIRST) : put(o, NEXT);
      first = false;
      o = write_json_number(o, s.start);
      o = put(o, END);
      o = write_json_number(o, s.end);
      o = put(o, SPEAKER);
      o = put_string(o, s.speaker, (verbatim & SegmentView::SPEAKER) != 0);
      o = put(o, CHANNEL);
      o = put_string(o, s.channel, (verbatim & SegmentView::CHANNEL) != 0);
      o = put(o, TEXT);
      o = put_string(o, s.text, (verbatim & SegmentView::TEXT) != 0);
      o = put(o, CLOSE);
    }
    return put(o, "\n]");
  });
}

template <typename S>
Status write_transcript_of(std::string_view id, std::span<const S> segments, std::string& buffer) {
  const fs::path text_path = TRY(transcript_text_path(id));
  const fs::path json_path = TRY(transcript_json_path(id));
  buffer.clear();
  append_text_of(segments, buffer);
  TRY(write_atomic(text_path, buffer));
  buffer.clear();
  append_json_of(segments, buffer);
  return write_atomic(json_path, buffer);
}

}  // namespace

void append_transcript_text(std::span<const Segment> segments, std::string& out) { append_text_of(segments, out); }
void append_transcript_text(std::span<const SegmentView> segments, std::string& out) { append_text_of(segments, out); }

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

void append_segments_json(std::span<const Segment> segments, std::string& out) { append_json_of(segments, out); }
void append_segments_json(std::span<const SegmentView> segments, std::string& out) { append_json_of(segments, out); }

Status write_transcript(std::string_view id, const std::vector<Segment>& segments) {
  std::string buffer;
  return write_transcript(id, segments, buffer);
}

Status write_transcript(std::string_view id, std::span<const Segment> segments, std::string& buffer) {
  return write_transcript_of(id, segments, buffer);
}

Status write_transcript(std::string_view id, std::span<const SegmentView> segments, std::string& buffer) {
  return write_transcript_of(id, segments, buffer);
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

namespace {

// Reads a transcript in the shape the program writes it: one array of
// segments, each with the keys start, end, speaker, channel and text in that
// order, numbers without more digits than a double keeps, strings whose
// escapes are the one-letter ones; any white space JSON allows between them.
// Only what the full reader takes the same way is taken here; anything else
// (another key, another order, a \u escape, ...) is left to the full reader,
// which decides. A whole transcript is read this way in one pass that makes
// nothing but the speakers, several times faster than the full reader.
class PlainTranscript {
 public:
  // `utf8`: the text is known to be valid UTF-8 (no need to look at its
  // characters).
  PlainTranscript(std::string_view text, bool utf8)
      : text_(text), at_(text.data()), end_(text.data() + text.size()), utf8_(utf8) {}

  // The speakers, each once in the order they first speak; none when the
  // text is not in this shape.
  std::optional<std::vector<std::string>> speakers() {
    tally_.item();  // the document
    if (!take('[')) return std::nullopt;
    tally_.array();
    std::vector<std::string_view> raw;  // each speaker once, as it stands in the text
    std::vector<std::string> out;
    if (!take(']')) {
      do {
        tally_.item();
        std::string_view speaker;
        if (!(take('{') && key("start") && number() && take(',') && key("end") && number() && take(',') &&
              key("speaker") && string(&speaker) && take(',') && key("channel") && string(nullptr) && take(',') &&
              key("text") && string(nullptr) && take('}'))) {
          return std::nullopt;
        }
        tally_.object();
        // Most lines are the same few speakers: compared as they stand, and
        // unescaped only when a backslash makes two forms of one name possible.
        if (std::find(raw.begin(), raw.end(), speaker) != raw.end()) continue;
        std::string name = unescaped(speaker);
        raw.push_back(speaker);
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
      } while (take(','));
      if (!take(']')) return std::nullopt;
    }
    space();
    // The full reader refuses a text past the bounds on what it may build.
    if (at_ != end_ || !tally_.within(text_.size())) return std::nullopt;
    return out;
  }

 private:
  void space() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  bool take(char c) {
    space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  bool key(std::string_view name) {
    space();
    const std::size_t left = static_cast<std::size_t>(end_ - at_);
    if (left < name.size() + 2 || at_[0] != '"' || std::string_view(at_ + 1, name.size()) != name ||
        at_[name.size() + 1] != '"') {
      return false;
    }
    at_ += name.size() + 2;
    tally_.member();
    tally_.key(name.size());
    return take(':');
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // At most this many digits: well inside what a double holds, so the full
  // reader takes the number too.
  bool digits(std::size_t most, bool leading_zero_alone) {
    const char* from = at_;
    if (leading_zero_alone && at_ < end_ && *at_ == '0') {
      ++at_;
      return true;
    }
    while (at_ < end_ && digit(*at_)) ++at_;
    return at_ > from && static_cast<std::size_t>(at_ - from) <= most;
  }
  bool number() {
    space();
    if (at_ < end_ && *at_ == '-') ++at_;
    if (!digits(15, true)) return false;
    if (at_ < end_ && *at_ == '.') {
      ++at_;
      if (!digits(20, false)) return false;
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!digits(2, false)) return false;
    }
    return true;
  }
  // A string's bytes as they stand between its quotes.
  bool string(std::string_view* raw) {
    space();
    if (at_ == end_ || *at_ != '"') return false;
    const char* from = ++at_;
    for (;;) {
      const std::string_view rest(at_, static_cast<std::size_t>(end_ - at_));
      at_ += utf8_ ? json_verbatim_run(rest) : json_plain_run(rest);
      if (at_ == end_) return false;
      if (*at_ == '"') break;
      if (*at_ != '\\' || end_ - at_ < 2) return false;  // a control byte, or a character that is not UTF-8
      switch (at_[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': at_ += 2; break;
        default: return false;  // \u and anything unknown: the full reader's
      }
    }
    const std::string_view bytes(from, static_cast<std::size_t>(at_ - from));
    ++at_;
    tally_.string(bytes.size());
    if (raw != nullptr) *raw = bytes;
    return true;
  }
  static std::string unescaped(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        out.push_back(raw[i]);
        continue;
      }
      switch (raw[++i]) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: out.push_back(raw[i]);  // " \ /
      }
    }
    return out;
  }

  std::string_view text_;
  const char* at_;
  const char* end_;
  bool utf8_;
  JsonTreeTally tally_;
};

std::vector<std::string> speakers_of(std::string_view text, bool utf8) {
  if (auto plain = PlainTranscript(text, utf8).speakers()) return std::move(*plain);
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

}  // namespace

std::vector<std::string> transcript_speakers_of(std::string_view text) { return speakers_of(text, false); }

std::vector<std::string> transcript_speakers_of_utf8(std::string_view text) { return speakers_of(text, true); }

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
