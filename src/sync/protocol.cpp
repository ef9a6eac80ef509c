#include "sync/protocol.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include "core/json_read.h"
#include "core/text.h"
#include "service/api_base.h"
#include "service/http_client.h"

namespace orlavine::sync {
namespace {

std::string string_member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> optional_string_member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "401" for a refused token, "HTTP {status}" for any other status but 2xx.
Status check_status(const service::HttpResponse& response) {
  if (response.status == 401) return Err(std::string("401"));
  if (response.status < 200 || response.status > 299) {
    return Err("HTTP " + service::status_line(response.status));
  }
  return Ok();
}

// The JSON of a 2xx reply.
Result<Json> read_reply(Result<service::HttpResponse> sent) {
  service::HttpResponse response = TRY(std::move(sent));
  TRY(check_status(response));
  if (response.body_error) return Err(std::move(*response.body_error));
  auto value = parse_json(response.body);
  if (!value) return Err(std::move(value).error().context("error decoding response body"));
  return std::move(value).value();
}

service::HttpHeaders bearer(std::string_view token) {
  return {{"Authorization", "Bearer " + std::string(token)}};
}

}  // namespace

std::optional<std::int64_t> int_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::string sync_json(const Json& value) { return json_compact(value); }

Json sync_item_to_value(const SyncItem& item) {
  return Json{{"deleted", item.deleted},
              {"id", item.id},
              {"kind", item.kind},
              {"payload", item.payload},
              {"updated_at", item.updated_at}};
}

std::string encode_push_item(const SyncItem& item) {
  std::string out = item.deleted ? R"({"deleted":true,"id":)" : R"({"deleted":false,"id":)";
  out += json_compact(Json(item.id));
  out += R"(,"kind":)";
  out += json_compact(Json(item.kind));
  out += R"(,"payload":)";
  out += json_compact(item.payload);
  out += R"(,"updated_at":)";
  out += std::to_string(item.updated_at);
  out += '}';
  return out;
}

namespace {

std::size_t values_in(const Json& value) {
  std::size_t count = 1;
  if (value.is_object() || value.is_array()) {
    for (const Json& inner : value) count += values_in(inner);
  }
  return count;
}

}  // namespace

std::size_t pushed_item_values(const SyncItem& item) {
  // The item and its deleted, id, kind and updated_at, then the payload.
  return 5 + values_in(item.payload);
}

std::string push_body(const std::vector<std::string>& encoded_items) {
  std::size_t size = 16;
  for (const std::string& item : encoded_items) size += item.size() + 1;
  std::string body;
  body.reserve(size);
  body += R"({"items":[)";
  for (std::size_t i = 0; i < encoded_items.size(); ++i) {
    if (i > 0) body += ',';
    body += encoded_items[i];
  }
  body += "]}";
  return body;
}

std::optional<SyncItem> read_sync_item(Json value) {
  if (!value.is_object()) return std::nullopt;
  SyncItem item;
  item.kind = string_member(value, "kind");
  if (item.kind != KIND_MEETING && item.kind != KIND_FOLDERS) return std::nullopt;
  item.deleted = bool_member(value, "deleted");
  item.id = string_member(value, "id");
  if (auto it = value.find("payload"); it != value.end() && (it->is_object() || it->is_array())) {
    item.payload = std::move(*it);
  }
  item.updated_at = int_member(value, "updated_at").value_or(0);
  return item;
}

Json meeting_payload_to_value(const MeetingPayload& payload) {
  return Json{{"note_md", payload.note_md.value_or(std::string())},
              {"participants", payload.participants},
              {"private_notes", payload.private_notes.value_or(std::string())},
              {"record", payload.record},
              {"segments", payload.segments}};
}

std::optional<MeetingPayload> read_meeting_payload(Json value) {
  if (!value.is_object() || value.empty()) return std::nullopt;
  const auto record = value.find("record");
  if (record == value.end()) return std::nullopt;
  MeetingPayload payload;
  payload.record = std::move(*record);
  payload.note_md = optional_string_member(value, "note_md");
  payload.private_notes = optional_string_member(value, "private_notes");
  if (auto it = value.find("segments"); it != value.end()) payload.segments = std::move(*it);
  if (auto it = value.find("participants"); it != value.end()) payload.participants = std::move(*it);
  return payload;
}

namespace {

// The fields of a segment object.
enum class Field : std::uint8_t { None, Start, End, Speaker, Channel, Text };

// Every key of every segment comes here: told apart by length first, then
// compared as a known number of bytes, which takes no call.
Field field_named(std::string_view key) {
  const auto is = [key]<std::size_t N>(const char (&name)[N]) {
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
  };
  switch (key.size()) {
    case 3:
      return is("end") ? Field::End : Field::None;
    case 4:
      return is("text") ? Field::Text : Field::None;
    case 5:
      return is("start") ? Field::Start : Field::None;
    case 7:
      if (is("speaker")) return Field::Speaker;
      return is("channel") ? Field::Channel : Field::None;
    default:
      return Field::None;
  }
}

// Builds the item's tree as the whole-text reader does, but takes a meeting
// payload's "segments" (the member of the object under the item's
// "payload") aside into segments, checked as a segment object's reader
// checks it: "start" and "end" numbers, "speaker" and "text" strings, an
// optional "channel" string, other keys skipped whatever they hold, and a
// key given twice counting at its last place, as in the tree.
class PulledItemReader {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  // `quick`: the segments may be read by QuickSax's own loop (see
  // quick_segments_due).
  PulledItemReader(Json& root, PulledSegments& segments, bool quick = false)
      : dom_(root, false), segments_(segments), quick_(quick) {}

  // The value of "segments" comes next, and QuickSax may read it straight
  // into the segments (QuickSax::segments), which leaves this reader out.
  bool quick_segments_due() const { return quick_ && awaiting_segments_; }
  PulledSegments& quick_segments() { return segments_; }
  // QuickSax read the whole array, every segment of it whole.
  void quick_segments_read() {
    awaiting_segments_ = false;
    segments_.state = PulledSegments::State::Read;
  }
  // QuickSax left an array it could not read that way: read again without it.
  void quick_segments_left() { quick_declined_ = true; }
  bool quick_declined() const { return quick_declined_; }

  bool null() { return diverting() ? scalar(Scalar::Other) : dom_.null(); }
  bool boolean(bool value) { return diverting() ? scalar(Scalar::Other) : dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) {
    return diverting() ? number(static_cast<double>(value)) : dom_.number_integer(value);
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return diverting() ? number(static_cast<double>(value)) : dom_.number_unsigned(value);
  }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return diverting() ? number(value) : dom_.number_float(value, text);
  }
  bool string(Json::string_t& value) {
    if (!diverting()) return dom_.string(value);
    if (collecting()) {
      switch (field_) {
        case Field::Speaker:
          segment().speaker = segments_.keep(value);
          return set_field(true);
        case Field::Channel:
          segment().channel = segments_.keep(value);
          return set_field(true);
        case Field::Text:
          segment().text = segments_.keep(value);
          return set_field(true);
        case Field::Start:
        case Field::End:
          return set_field(false);
        case Field::None:
          return true;
      }
    }
    return scalar(Scalar::Other);
  }
  bool binary(Json::binary_t& value) { return diverting() ? scalar(Scalar::Other) : dom_.binary(value); }

  bool start_object(std::size_t size) {
    if (diverting()) return open(true);
    const bool payload = depth_ == 1 && item_key_is_payload_;
    ++depth_;
    if (payload) in_payload_ = true;
    return dom_.start_object(size);
  }
  bool end_object() {
    if (diverting()) return close();
    if (depth_ == 2) in_payload_ = false;
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) {
    if (diverting()) return open(false);
    ++depth_;
    return dom_.start_array(size);
  }
  bool end_array() {
    if (diverting()) return close();
    --depth_;
    return dom_.end_array();
  }

  bool key(Json::string_t& value) {
    if (diverting()) {
      if (depth_in_segments_ == 2) field_ = field_named(value);
      return true;
    }
    if (depth_ == 1) {
      item_key_is_payload_ = value == "payload";
      // A payload given again replaces the first whole, its segments too.
      if (item_key_is_payload_) reset(PulledSegments::State::Missing);
    } else if (depth_ == 2 && in_payload_ && value == "segments") {
      // The last "segments" counts, as in the tree.
      reset(PulledSegments::State::Missing);
      awaiting_segments_ = true;
      return true;
    }
    return dom_.key(value);
  }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  enum class Scalar : std::uint8_t { Number, Other };
  static constexpr std::size_t FIELDS = 6;

  // Inside the value of "segments": depth_in_segments_ counts the
  // containers opened in it (1: the array, 2: a segment object).
  bool diverting() const { return awaiting_segments_ || depth_in_segments_ > 0; }

  void reset(PulledSegments::State state) { segments_.restart(state); }

  // Inside a segment object of an array still read whole.
  bool collecting() const {
    return depth_in_segments_ == 2 && segments_.state == PulledSegments::State::Read;
  }

  // The segment being read: the one after the item's last, made anew only
  // when no earlier item left one there.
  session::SegmentView& segment() { return segments_.list[segments_.count]; }

  void fail() {
    if (segments_.state != PulledSegments::State::Unreadable) reset(PulledSegments::State::Unreadable);
  }

  // The value of a field of the segment being read: ok when of its type.
  bool set_field(bool ok) {
    const auto index = static_cast<std::size_t>(field_);
    seen_[index] = true;
    typed_[index] = ok;
    return true;
  }

  bool number(double value) {
    if (collecting()) {
      if (field_ == Field::None) return true;
      if (field_ == Field::Start) segment().start = value;
      if (field_ == Field::End) segment().end = value;
      return set_field(field_ == Field::Start || field_ == Field::End);
    }
    return scalar(Scalar::Number);
  }

  bool scalar(Scalar) {
    if (awaiting_segments_) {
      // "segments" that are no array.
      awaiting_segments_ = false;
      fail();
      return true;
    }
    if (depth_in_segments_ == 1) fail();  // an item that is no object
    if (depth_in_segments_ == 2 && field_ != Field::None) set_field(false);
    return true;
  }

  bool open(bool object) {
    if (awaiting_segments_) {
      awaiting_segments_ = false;
      depth_in_segments_ = 1;
      if (object) {
        fail();
      } else {
        segments_.state = PulledSegments::State::Read;
      }
      return true;
    }
    ++depth_in_segments_;
    if (depth_in_segments_ == 2) {
      if (!object) {
        fail();
        return true;
      }
      if (segments_.state == PulledSegments::State::Read) {
        if (segments_.count == segments_.list.size()) segments_.list.emplace_back();
        segment() = session::SegmentView{};
      }
      seen_.fill(false);
      typed_.fill(false);
      field_ = Field::None;
    } else if (depth_in_segments_ == 3 && field_ != Field::None) {
      // A container where a field's value must be a number or a string.
      set_field(false);
    }
    return true;
  }

  bool close() {
    if (depth_in_segments_ == 2 && segments_.state == PulledSegments::State::Read) finish_segment();
    --depth_in_segments_;
    return true;
  }

  void finish_segment() {
    const auto ok = [&](Field field) { return typed_[static_cast<std::size_t>(field)]; };
    const auto seen = [&](Field field) { return seen_[static_cast<std::size_t>(field)]; };
    const bool whole = ok(Field::Start) && ok(Field::End) && ok(Field::Speaker) && ok(Field::Text) &&
                       (!seen(Field::Channel) || ok(Field::Channel));
    if (!whole) return fail();
    ++segments_.count;
  }

  Dom dom_;
  PulledSegments& segments_;
  bool quick_ = false;
  bool quick_declined_ = false;
  std::size_t depth_ = 0;
  bool item_key_is_payload_ = false;
  bool in_payload_ = false;
  bool awaiting_segments_ = false;
  std::size_t depth_in_segments_ = 0;
  Field field_ = Field::None;
  std::array<bool, FIELDS> seen_{};
  std::array<bool, FIELDS> typed_{};
};

// Reads one JSON text held in one piece and tells `handler` what it holds, in
// the calls and order nlohmann's SAX parser makes, a good deal quicker: a
// string's end is found many bytes at a time, its UTF-8 checked on the way,
// and the string copied once, and numbers are read with from_chars. Anything
// it does not settle the way that parser surely would (a malformed text, a
// control byte, a byte that is no UTF-8, a lone surrogate, a number out of a
// double's range, a text nested deeper than MAX_JSON_DEPTH) it
// leaves: false, and the caller reads the text again the slower way, from a
// handler that has seen nothing.
template <typename Handler, bool checked = false>
class QuickSax {
 public:
  QuickSax(std::string_view text, Handler& handler) : p_(text.data()), end_(text.data() + text.size()), h_(handler) {}

  bool parse() {
    // Containers open, innermost last: true for an object.
    std::vector<bool> open;
    open.reserve(16);
    skip_space();
    bool want_value = true;
    for (;;) {
      if (want_value) {
        if (p_ == end_) return false;
        const char c = *p_;
        if (c == '[' && h_.quick_segments_due()) {
          if (!segments(h_.quick_segments())) {
            h_.quick_segments_left();
            return false;
          }
          h_.quick_segments_read();
          want_value = false;
          continue;
        }
        if (c == '{' || c == '[') {
          if (open.size() + 1 >= static_cast<std::size_t>(MAX_JSON_DEPTH)) return false;
          ++p_;
          const bool object = c == '{';
          if (!(object ? h_.start_object(static_cast<std::size_t>(-1)) : h_.start_array(static_cast<std::size_t>(-1)))) {
            return false;
          }
          open.push_back(object);
          skip_space();
          if (p_ == end_) return false;
          if (*p_ == (object ? '}' : ']')) {
            ++p_;
            open.pop_back();
            if (!(object ? h_.end_object() : h_.end_array())) return false;
            want_value = false;
          } else if (object) {
            if (!key()) return false;
          }
          continue;
        }
        if (!scalar()) return false;
        want_value = false;
        continue;
      }
      // After a value: its container goes on or closes.
      skip_space();
      if (open.empty()) return p_ == end_;
      if (p_ == end_) return false;
      const bool object = open.back();
      if (*p_ == ',') {
        ++p_;
        skip_space();
        if (object && !key()) return false;
        want_value = true;
        continue;
      }
      if (*p_ != (object ? '}' : ']')) return false;
      ++p_;
      open.pop_back();
      if (!(object ? h_.end_object() : h_.end_array())) return false;
    }
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // A member's key and its colon, then the space before its value.
  bool key() {
    if (p_ == end_ || *p_ != '"' || !string()) return false;
    if (!h_.key(text_)) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_space();
    return true;
  }

  bool scalar() {
    switch (*p_) {
      case '"':
        return string() && h_.string(text_);
      case 't':
        return word("true") && h_.boolean(true);
      case 'f':
        return word("false") && h_.boolean(false);
      case 'n':
        return word("null") && h_.null();
      default:
        return number();
    }
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // The string at p_ (its opening quote) into text_.
  bool string() {
    ++p_;
    text_.clear();
    for (;;) {
      // Text checked already (its UTF-8, no control bytes) need only be searched for its end.
      const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
      const std::size_t run = checked ? json_verbatim_run(rest) : json_plain_run(rest);
      text_.append(p_, run);
      p_ += run;
      if (p_ == end_) return false;
      const char stop = *p_++;
      if (stop == '"') return true;
      if (stop != '\\' || !escape()) return false;  // a control byte, no UTF-8, or a bad escape
    }
  }

  bool escape() {
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        text_.push_back(c);
        return true;
      case 'b':
        text_.push_back('\b');
        return true;
      case 'f':
        text_.push_back('\f');
        return true;
      case 'n':
        text_.push_back('\n');
        return true;
      case 'r':
        text_.push_back('\r');
        return true;
      case 't':
        text_.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(text_, static_cast<char32_t>(code));
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      code = code * 16 + d;
    }
    return true;
  }

  // A payload's "segments" (p_ at its bracket) read straight into `out`,
  // when it is an array of segment objects that hold scalars only, every
  // field there of its type: what the handler would make of it, with the
  // texts that hold no escape viewed where they stand. False for anything
  // else, which the handler then reads.
  bool segments(PulledSegments& out) {
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    constexpr auto bit = [](Field field) { return 1u << static_cast<unsigned>(field); };
    constexpr unsigned REQUIRED = bit(Field::Start) | bit(Field::End) | bit(Field::Speaker) | bit(Field::Text);
    for (;;) {
      if (p_ == end_ || *p_ != '{') return false;
      ++p_;
      if (out.count == out.list.size()) out.list.emplace_back();
      session::SegmentView& segment = out.list[out.count];
      segment = session::SegmentView{};
      unsigned seen = 0;
      for (;;) {
        skip_space();
        std::string_view key;
        bool plain = false;
        // A key written with escapes is left to the handler, as is an object without keys.
        if (p_ == end_ || *p_ != '"' || !view_string(out, key, plain) || !plain) return false;
        skip_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skip_space();
        if (p_ == end_) return false;
        const Field field = field_named(key);
        switch (field) {
          case Field::Start:
          case Field::End: {
            double value = 0.0;
            if (!number_value(value)) return false;
            (field == Field::Start ? segment.start : segment.end) = value;
            break;
          }
          case Field::Speaker:
          case Field::Channel:
          case Field::Text: {
            std::string_view value;
            if (*p_ != '"' || !view_string(out, value, plain)) return false;
            unsigned char verbatim = session::SegmentView::TEXT;
            std::string_view* to = &segment.text;
            if (field == Field::Speaker) {
              verbatim = session::SegmentView::SPEAKER;
              to = &segment.speaker;
            } else if (field == Field::Channel) {
              verbatim = session::SegmentView::CHANNEL;
              to = &segment.channel;
            }
            *to = value;
            segment.verbatim = plain ? (segment.verbatim | verbatim) : (segment.verbatim & ~verbatim);
            break;
          }
          case Field::None:
            if (*p_ == '{' || *p_ == '[' || !skip_scalar()) return false;
            break;
        }
        seen |= bit(field);
        skip_space();
        if (p_ == end_) return false;
        if (*p_ == ',') {
          ++p_;
          continue;
        }
        if (*p_ != '}') return false;
        ++p_;
        break;
      }
      if ((seen & REQUIRED) != REQUIRED) return false;
      ++out.count;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // The string at p_ (its opening quote): where it stands when it holds no
  // escape (`plain`: no quote, backslash or control byte, valid UTF-8),
  // else decoded and kept in `out`.
  bool view_string(PulledSegments& out, std::string_view& value, bool& plain) {
    const char* const from = p_ + 1;
    const std::string_view rest(from, static_cast<std::size_t>(end_ - from));
    const std::size_t run = checked ? json_verbatim_run(rest) : json_plain_run(rest);
    if (run < rest.size() && from[run] == '"') {
      value = rest.substr(0, run);
      p_ = from + run + 1;
      plain = true;
      return true;
    }
    if (!string()) return false;
    value = out.keep(text_);
    plain = false;
    return true;
  }

  // A string, number or literal passed over.
  bool skip_scalar() {
    switch (*p_) {
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default: {
        Number ignored;
        return number_token(ignored);
      }
    }
  }

  // A number as the handler takes it: an integer's value made a double.
  bool number_value(double& value) {
    Number n;
    if (!number_token(n)) return false;
    switch (n.kind) {
      case Number::Kind::Signed:
        value = static_cast<double>(n.signed_value);
        break;
      case Number::Kind::Unsigned:
        value = static_cast<double>(n.unsigned_value);
        break;
      case Number::Kind::Float:
        value = n.float_value;
        break;
    }
    return true;
  }

  struct Number {
    enum class Kind : std::uint8_t { Signed, Unsigned, Float };
    Kind kind = Kind::Float;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    double float_value = 0.0;
  };

  bool number() {
    Number n;
    if (!number_token(n)) return false;
    switch (n.kind) {
      case Number::Kind::Signed:
        return h_.number_integer(n.signed_value);
      case Number::Kind::Unsigned:
        return h_.number_unsigned(n.unsigned_value);
      case Number::Kind::Float:
        return h_.number_float(n.float_value, NO_TEXT);
    }
    return false;
  }

  // A number by JSON's grammar: an integer while it fits 64 bits (signed
  // when negative), a double otherwise.
  bool number_token(Number& n) {
    const char* begin = p_;
    const auto digit = [this] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
    if (p_ != end_ && *p_ == '-') ++p_;
    if (!digit()) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    if (integer) {
      if (*begin == '-') {
        if (std::from_chars(begin, p_, n.signed_value).ec == std::errc()) {
          n.kind = Number::Kind::Signed;
          return true;
        }
      } else if (std::from_chars(begin, p_, n.unsigned_value).ec == std::errc()) {
        n.kind = Number::Kind::Unsigned;
        return true;
      }
    }
    n.kind = Number::Kind::Float;
    const auto read = std::from_chars(begin, p_, n.float_value);
    return read.ec == std::errc() && read.ptr == p_;
  }

  inline static const Json::string_t NO_TEXT;

  const char* p_;
  const char* end_;
  Handler& h_;
  Json::string_t text_;
};

}  // namespace

namespace {
std::atomic<bool> QUICK_SEGMENTS{true};
}  // namespace

void set_quick_segments_for_tests(bool on) { QUICK_SEGMENTS = on; }

std::string_view PulledSegments::keep(std::string_view from) {
  // A block is never grown past the room reserved for it, so what it holds
  // stays where it is.
  if (kept == 0 || own[kept - 1].capacity() - own[kept - 1].size() < from.size()) {
    if (kept == own.size()) own.emplace_back();
    std::string& block = own[kept++];
    block.clear();
    block.reserve(std::max(OWN_BLOCK, from.size()));
  }
  std::string& block = own[kept - 1];
  const std::size_t at = block.size();
  block.append(from);
  return std::string_view(block).substr(at);
}

void PulledSegments::restart(State to) {
  state = to;
  count = 0;
  kept = 0;
}

std::optional<SyncItem> read_pulled_item(const BlockText& text, PulledSegments& segments, bool checked) {
  segments.restart(PulledSegments::State::Missing);
  // Most items fit one block and are read the quick way, their segments by
  // its own loop; what that loop leaves the quick way reads through the
  // handler, and what the quick way leaves, and a text of several blocks,
  // the parser reads.
  if (const auto whole = text.contiguous()) {
    for (const bool quick_segments : {QUICK_SEGMENTS.load(std::memory_order_relaxed), false}) {
      Json value;
      PulledItemReader reader(value, segments, quick_segments);
      const bool read = checked ? QuickSax<PulledItemReader, true>(*whole, reader).parse()
                                : QuickSax<PulledItemReader>(*whole, reader).parse();
      if (read) return read_sync_item(std::move(value));
      segments.restart(PulledSegments::State::Missing);
      if (!reader.quick_declined()) break;
    }
  }
  Json value;
  PulledItemReader reader(value, segments);
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return read_sync_item(std::move(value));
}

std::vector<PushResult> read_push_results(const Json& value) {
  std::vector<PushResult> results;
  if (!value.is_object()) return results;
  const auto items = value.find("items");
  if (items == value.end() || !items->is_array()) return results;
  for (const Json& element : *items) {
    PushResult result;
    if (element.is_object()) {
      result.id = string_member(element, "id");
      result.kind = string_member(element, "kind");
      result.accepted = bool_member(element, "accepted");
      result.seq = int_member(element, "seq").value_or(0);
    }
    results.push_back(std::move(result));
  }
  return results;
}

std::vector<std::size_t> push_batch_ends(const std::vector<std::size_t>& item_sizes) {
  std::vector<std::size_t> ends;
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < item_sizes.size(); ++i) {
    const std::size_t size = item_sizes[i];
    const bool fits = count < PUSH_BATCH_ITEMS && size <= PUSH_BATCH_BYTES && bytes <= PUSH_BATCH_BYTES - size;
    if (count > 0 && !fits) {
      ends.push_back(i);
      count = 0;
      bytes = 0;
    }
    ++count;
    bytes += size;
  }
  if (count > 0) ends.push_back(item_sizes.size());
  return ends;
}

namespace {

Result<PullReply> read_pull(std::string_view token, std::int64_t since, int limit, PullReplyReader& reader,
                            std::stop_token stop) {
  service::HttpRequest request;
  request.method = "GET";
  request.url = service::api_url("/v1/sync/pull?since=" + std::to_string(since) + "&limit=" + std::to_string(limit));
  request.headers = bearer(token);
  bool reader_stopped = false;
  request.body_sink = [&](std::string_view bytes) {
    reader_stopped = !reader.feed(bytes);
    return !reader_stopped;
  };
  service::HttpResponse response = TRY(service::http_client().send(request, std::move(stop)));
  TRY(check_status(response));
  // A reader that stopped the transfer itself knows why.
  if (response.body_error && !reader_stopped) return Err(std::move(*response.body_error));
  return reader.finish();
}

}  // namespace

Result<PullReply> request_pull(std::string_view token, std::int64_t since, int limit, std::size_t bound,
                               std::stop_token stop) {
  PullReplyReader reader(since, bound);
  return read_pull(token, since, limit, reader, std::move(stop));
}

Result<PulledPage> request_pull_streamed(std::string_view token, std::int64_t since, int limit, std::size_t bound,
                                         PulledElementSink sink, std::stop_token stop) {
  // The sink runs inside the transfer's own callbacks, which nothing may
  // leave by an exception: it stops the transfer and goes on from here.
  std::exception_ptr thrown;
  PullReplyReader reader(since, bound, [&](PulledElement&& element) {
    try {
      return sink(std::move(element));
    } catch (...) {
      thrown = std::current_exception();
      return false;
    }
  });
  auto read = read_pull(token, since, limit, reader, std::move(stop));
  if (thrown) std::rethrow_exception(thrown);
  PullReply reply = TRY(std::move(read));
  // Nothing is kept, so the page never outgrows the bound.
  return std::get<PulledPage>(std::move(reply));
}

Result<std::vector<PushResult>> request_push(std::string_view token, const std::vector<SyncItem>& items,
                                             std::stop_token stop) {
  Json list = Json::array();
  for (const SyncItem& item : items) list.push_back(sync_item_to_value(item));
  service::HttpRequest request;
  request.method = "POST";
  request.url = service::api_url("/v1/sync/push");
  request.headers = bearer(token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = sync_json(Json{{"items", std::move(list)}});
  const Json reply = TRY(read_reply(service::http_client().send(request, std::move(stop))));
  return read_push_results(reply);
}

Result<std::vector<PushResult>> request_push_encoded(std::string_view token, std::string body,
                                                     std::stop_token stop) {
  service::HttpRequest request;
  request.method = "POST";
  request.url = service::api_url("/v1/sync/push");
  request.headers = bearer(token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  const Json reply = TRY(read_reply(service::http_client().send(request, std::move(stop))));
  return read_push_results(reply);
}

}  // namespace orlavine::sync
