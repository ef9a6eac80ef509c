#include "core/json_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/utf8.h"

namespace orlavine {

namespace {

// The parser's own texts, worded as serde_json words them.
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Recursive descent that checks in the same order as serde_json, so the first
// fault found (and where it is reported) matches what that reader says.
// Errors use serde's two positions: `error_at(i_)` after the bytes consumed,
// `peek_error` one byte further (the byte looked at).
class Parser {
 public:
  explicit Parser(std::string_view text, std::optional<std::span<const std::string_view>> kept = std::nullopt)
      : s_(text), kept_(kept) {}

  // A text with more values than its length allows is refused before any of
  // it is built (its depth the parse checks as it goes, where serde does).
  Status within_budget() const {
    const std::size_t at = find_json_bounds(s_).too_many_at;
    if (at != std::string_view::npos) return Err(json_error(JSON_TOO_MANY_VALUES, position_of(at + 1)));
    return Ok();
  }

  Result<JsonNode> document() {
    JsonNode root;
    TRY(value(root));
    if (skip_whitespace() >= 0) return Err(peek_error(kTrailingCharacters));
    return root;
  }

  // A document that is one array, its items read into one node in turn.
  Status each_item(const std::function<Status(const JsonNode&)>& take) {
    if (skip_whitespace() != '[') {
      const JsonNode root = TRY(document());
      return Err(json_invalid_type(root, "a sequence"));
    }
    if (++depth_ >= MAX_JSON_DEPTH) return Err(peek_error(kRecursionLimit));
    ++i_;
    JsonNode item;
    TRY(items([&]() -> Status {
      // Cleared, not replaced: the next item reuses the storage.
      item.kind = JsonNode::Kind::Null;
      item.string.clear();
      item.items.clear();
      item.members.clear();
      TRY(value(item));
      return take(item);
    }));
    --depth_;
    if (skip_whitespace() >= 0) return Err(peek_error(kTrailingCharacters));
    return Ok();
  }

 private:
  // Only white space moves to a new line in valid text, so the line is
  // tracked there and a position is O(1).
  int skip_whitespace() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return static_cast<unsigned char>(c);
      }
      ++i_;
    }
    return -1;
  }

  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }

  JsonPosition here() const { return {line_, i_ - line_start_}; }

  // Exact position of any index at or past the tracked line start; error paths
  // may have consumed line feeds that white-space skipping never saw.
  JsonPosition position_of(std::size_t index) const {
    JsonPosition p{line_, 0};
    std::size_t start = line_start_;
    for (std::size_t j = line_start_; j < index; ++j) {
      if (s_[j] == '\n') {
        ++p.line;
        start = j + 1;
      }
    }
    p.column = index - start;
    return p;
  }

  Error error_at(std::string_view message) const { return json_error(message, position_of(i_)); }
  Error peek_error(std::string_view message) const {
    return json_error(message, position_of(std::min(s_.size(), i_ + 1)));
  }

  Status value(JsonNode& out, bool keep_string = true) {
    const int c = skip_whitespace();
    if (c < 0) return Err(peek_error(kEofValue));
    out.before = here();
    switch (c) {
      case 'n':
        ++i_;
        TRY(ident("ull"));
        out.kind = JsonNode::Kind::Null;
        break;
      case 't':
        ++i_;
        TRY(ident("rue"));
        out.kind = JsonNode::Kind::Bool;
        out.boolean = true;
        break;
      case 'f':
        ++i_;
        TRY(ident("alse"));
        out.kind = JsonNode::Kind::Bool;
        out.boolean = false;
        break;
      case '-':
        ++i_;
        TRY(number(false, out));
        break;
      case '"':
        ++i_;
        TRY(string(keep_string ? &out.string : nullptr));
        out.kind = JsonNode::Kind::String;
        break;
      case '[':
      case '{':
        if (++depth_ >= MAX_JSON_DEPTH) return Err(peek_error(kRecursionLimit));
        ++i_;
        if (c == '[') {
          TRY(array(out));
        } else {
          TRY(object(out));
        }
        --depth_;
        break;
      default:
        if (!is_digit(c)) return Err(peek_error(kExpectedValue));
        TRY(number(true, out));
    }
    out.after = here();
    return Ok();
  }

  Status ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= s_.size()) return Err(error_at(kEofValue));
      if (s_[i_++] != expected) return Err(error_at(kExpectedIdent));
    }
    return Ok();
  }

  Status array(JsonNode& out) {
    out.kind = JsonNode::Kind::Array;
    return items([&]() -> Status {
      out.items.emplace_back();
      return value(out.items.back());
    });
  }

  // The items of an array, after its '['; `item` reads each one.
  template <typename Item>
  Status items(Item&& item) {
    bool first = true;
    while (true) {
      int c = skip_whitespace();
      if (c == ']') break;
      if (c == ',' && !first) {
        ++i_;
        c = skip_whitespace();
      } else if (c < 0) {
        return Err(peek_error(kEofList));
      } else if (first) {
        first = false;
      } else {
        return Err(peek_error(kExpectedListCommaOrEnd));
      }
      if (c == ']') return Err(peek_error(kTrailingComma));
      if (c < 0) return Err(peek_error(kEofValue));
      TRY(item());
    }
    ++i_;
    return Ok();
  }

  Status object(JsonNode& out) {
    out.kind = JsonNode::Kind::Object;
    bool first = true;
    while (true) {
      int c = skip_whitespace();
      if (c == '}') break;
      if (c == ',' && !first) {
        ++i_;
        c = skip_whitespace();
      } else if (c < 0) {
        return Err(peek_error(kEofObject));
      } else if (first) {
        first = false;
      } else {
        return Err(peek_error(kExpectedObjectCommaOrEnd));
      }
      if (c == '}') return Err(peek_error(kTrailingComma));
      if (c < 0) return Err(peek_error(kEofValue));
      if (c != '"') return Err(peek_error(kKeyMustBeString));
      ++i_;
      JsonMember& member = out.members.emplace_back();
      TRY(string(&member.key));
      c = skip_whitespace();
      member.key_end = here();
      if (c < 0) return Err(peek_error(kEofObject));
      if (c != ':') return Err(peek_error(kExpectedColon));
      ++i_;
      TRY(value(member.value, !kept_ || std::find(kept_->begin(), kept_->end(), member.key) != kept_->end()));
    }
    ++i_;
    return Ok();
  }

  // After the opening quote; leaves i_ after the closing one. A null `out`
  // checks the string without keeping it.
  Status string(std::string* out) {
    std::size_t start = i_;
    bool high = false;  // a byte past ASCII, so the UTF-8 needs checking
    bool valid = true;
    while (true) {
      i_ = plain_run_end(i_, high);
      if (i_ == s_.size()) return Err(error_at(kEofString));
      const char b = s_[i_];
      if (out != nullptr) {
        out->append(s_.substr(start, i_ - start));
      } else if (high && valid) {
        // Escapes only ever add whole characters, so the raw runs can be
        // checked one by one.
        valid = is_valid_utf8(s_.substr(start, i_ - start));
      }
      ++i_;
      if (b == '"') break;
      if (b != '\\') return Err(error_at(kControlCharacter));
      TRY(escape(out != nullptr ? *out : escaped_));
      escaped_.clear();
      start = i_;
    }
    if (out != nullptr && high) valid = is_valid_utf8(*out);
    if (!valid) return Err(error_at(kInvalidCodePoint));
    return Ok();
  }

  // The end of the run of plain string bytes from `i`: the first quote,
  // backslash or control character, or the end of the text. Eight bytes at a
  // time while none of them ends the run; `high` is set when a byte past
  // ASCII was passed.
  std::size_t plain_run_end(std::size_t i, bool& high) const {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t tops = 0x8080808080808080ULL;
    while (i + 8 <= s_.size()) {
      std::uint64_t w;
      std::memcpy(&w, s_.data() + i, sizeof w);
      const std::uint64_t quote = w ^ (ones * '"');
      const std::uint64_t slash = w ^ (ones * '\\');
      const std::uint64_t ends =
          ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
      if ((ends & tops) != 0) break;
      high = high || (w & tops) != 0;
      i += 8;
    }
    for (; i < s_.size(); ++i) {
      const auto b = static_cast<unsigned char>(s_[i]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      high = high || b >= 0x80;
    }
    return i;
  }

  Status escape(std::string& out) {
    if (i_ == s_.size()) return Err(error_at(kEofString));
    switch (s_[i_++]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u':
        return unicode_escape(out);
      default:
        return Err(error_at(kInvalidEscape));
    }
    return Ok();
  }

  Result<std::uint32_t> hex4() {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return Err(error_at(kEofString));
    }
    std::uint32_t n = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_ + static_cast<std::size_t>(k)];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        ok = false;
        d = 0;
      }
      n = n * 16 + static_cast<std::uint32_t>(d);
    }
    i_ += 4;
    if (!ok) return Err(error_at(kInvalidEscape));
    return n;
  }

  // After "\u". A leading surrogate must be followed by "\u" and a trailing one.
  Status unicode_escape(std::string& out) {
    const std::uint32_t n = TRY(hex4());
    if (n >= 0xDC00 && n <= 0xDFFF) return Err(error_at(kLoneSurrogate));
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      return Ok();
    }
    for (char expected : {'\\', 'u'}) {
      if (i_ == s_.size()) return Err(error_at(kEofString));
      if (s_[i_++] != expected) return Err(error_at(kEndOfHexEscape));
    }
    const std::uint32_t n2 = TRY(hex4());
    if (n2 < 0xDC00 || n2 > 0xDFFF) return Err(error_at(kLoneSurrogate));
    append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return Ok();
  }

  // After the sign, if any. Integers that fit stay integers; the rest become
  // doubles, correctly rounded; a value past the double range is an error and
  // one too small for it is zero.
  Status number(bool positive, JsonNode& out) {
    const std::size_t start = positive ? i_ : i_ - 1;
    if (i_ == s_.size()) return Err(error_at(kEofValue));
    const char first = s_[i_++];
    if (first == '0') {
      if (is_digit(peek())) return Err(peek_error(kInvalidNumber));
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek())) ++i_;
    } else {
      return Err(error_at(kInvalidNumber));
    }
    const std::size_t int_digits = i_ - start - (positive ? 0 : 1);
    bool is_float = false;
    bool nonzero = first != '0';
    std::int64_t leading_exp = nonzero ? static_cast<std::int64_t>(int_digits) : 0;
    if (peek() == '.') {
      ++i_;
      const std::size_t frac_start = i_;
      while (is_digit(peek())) {
        if (!nonzero && s_[i_] != '0') {
          nonzero = true;
          leading_exp = -static_cast<std::int64_t>(i_ - frac_start);
        }
        ++i_;
      }
      if (i_ == frac_start) return Err(peek_error(i_ < s_.size() ? kInvalidNumber : kEofValue));
      is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      bool positive_exp = true;
      if (peek() == '+' || peek() == '-') positive_exp = s_[i_++] == '+';
      if (i_ == s_.size()) return Err(error_at(kEofValue));
      if (!is_digit(s_[i_++])) return Err(error_at(kInvalidNumber));
      std::int64_t exp = s_[i_ - 1] - '0';
      bool exp_overflow = false;
      while (is_digit(peek())) {
        const int digit = s_[i_++] - '0';
        if (!exp_overflow && exp * 10 + digit > std::numeric_limits<std::int32_t>::max()) {
          if (nonzero && positive_exp) return Err(error_at(kNumberOutOfRange));
          exp_overflow = true;
        }
        if (!exp_overflow) exp = exp * 10 + digit;
      }
      if (exp_overflow) {
        out.kind = JsonNode::Kind::Float;
        out.float_value = positive ? 0.0 : -0.0;
        return Ok();
      }
      leading_exp += positive_exp ? exp : -exp;
      is_float = true;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    if (!is_float) {
      if (positive) {
        std::uint64_t u = 0;
        if (std::from_chars(b, e, u).ec == std::errc()) {
          out.kind = JsonNode::Kind::Uint;
          out.uint_value = u;
          return Ok();
        }
      } else {
        std::int64_t v = 0;
        if (std::from_chars(b, e, v).ec == std::errc()) {
          // serde keeps a negative zero as a float.
          if (v == 0) {
            out.kind = JsonNode::Kind::Float;
            out.float_value = -0.0;
          } else {
            out.kind = JsonNode::Kind::Int;
            out.int_value = v;
          }
          return Ok();
        }
      }
    }
    double d = 0.0;
    const auto res = std::from_chars(b, e, d);
    if (res.ec == std::errc::result_out_of_range) {
      if (leading_exp > 0) return Err(error_at(kNumberOutOfRange));
      d = positive ? 0.0 : -0.0;
    } else if (res.ec != std::errc() || res.ptr != e) {
      return Err(error_at(kInvalidNumber));
    }
    out.kind = JsonNode::Kind::Float;
    out.float_value = d;
    return Ok();
  }

  std::string_view s_;
  std::optional<std::span<const std::string_view>> kept_;
  std::string escaped_;  // the escapes of strings that are checked but not kept
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  int depth_ = 0;
};

// A text the way Rust's `{:?}` shows it (serde quotes strings so).
std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t control = 0x110000;
    switch (c) {
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      control = static_cast<unsigned char>(text[++i]);  // the C1 controls U+0080..U+009F
    }
    if (control != 0x110000) {
      out += "\\u{";
      if (control >= 0x10) out.push_back(kHex[control >> 4]);
      out.push_back(kHex[control & 0xF]);
      out.push_back('}');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// serde's "unexpected" wording for the value a reader did not want.
std::string unexpected(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null:
      return "null";
    case JsonNode::Kind::Bool:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::Int:
      return "integer `" + std::to_string(node.int_value) + "`";
    case JsonNode::Kind::Uint:
      return "integer `" + std::to_string(node.uint_value) + "`";
    case JsonNode::Kind::Float:
      return "floating point `" + format_json_number(node.float_value) + "`";
    case JsonNode::Kind::String:
      return "string " + debug_quoted(node.string);
    case JsonNode::Kind::Array:
      return "sequence";
    case JsonNode::Kind::Object:
      return "map";
  }
  return "null";
}

// serde reports a wrong array or object before its first byte (it never
// consumed it) and a wrong scalar after its last.
JsonPosition type_error_position(const JsonNode& node) {
  const bool container = node.kind == JsonNode::Kind::Array || node.kind == JsonNode::Kind::Object;
  return container ? node.before : node.after;
}

Error invalid_value(const JsonNode& node, std::string_view expected) {
  return json_error("invalid value: " + unexpected(node) + ", expected " + std::string(expected),
                    type_error_position(node));
}

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

}  // namespace

double JsonNode::as_double() const {
  switch (kind) {
    case Kind::Int:
      return static_cast<double>(int_value);
    case Kind::Uint:
      return static_cast<double>(uint_value);
    case Kind::Float:
      return float_value;
    default:
      return 0.0;
  }
}

const JsonNode* JsonNode::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Result<JsonNode> parse_json_document(std::string_view text) {
  Parser parser(text);
  TRY(parser.within_budget());
  return parser.document();
}

Result<JsonNode> parse_json_document(std::string_view text, std::span<const std::string_view> kept) {
  Parser parser(text, kept);
  TRY(parser.within_budget());
  return parser.document();
}

Status for_each_json_item(std::string_view text, std::span<const std::string_view> kept,
                          const std::function<Status(const JsonNode&)>& take) {
  Parser parser(text, kept);
  TRY(parser.within_budget());
  return parser.each_item(take);
}

Result<Json> parse_json(std::string_view text) {
  const JsonNode node = TRY(parse_json_document(text));
  return to_json(node);
}

namespace {

template <typename J>
J convert_node(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null:
      return nullptr;
    case JsonNode::Kind::Bool:
      return node.boolean;
    case JsonNode::Kind::Int:
      return node.int_value;
    case JsonNode::Kind::Uint:
      return node.uint_value;
    case JsonNode::Kind::Float:
      return node.float_value;
    case JsonNode::Kind::String:
      return node.string;
    case JsonNode::Kind::Array: {
      J out = J::array();
      for (const JsonNode& item : node.items) out.push_back(convert_node<J>(item));
      return out;
    }
    case JsonNode::Kind::Object: {
      J out = J::object();
      for (const JsonMember& m : node.members) out[m.key] = convert_node<J>(m.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

Json to_json(const JsonNode& node) { return convert_node<Json>(node); }

OrderedJson to_ordered_json(const JsonNode& node) { return convert_node<OrderedJson>(node); }

JsonNode to_json_node(const Json& value) {
  JsonNode node;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      break;
    case Json::value_t::boolean:
      node.kind = JsonNode::Kind::Bool;
      node.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      if (v >= 0) {
        node.kind = JsonNode::Kind::Uint;
        node.uint_value = static_cast<std::uint64_t>(v);
      } else {
        node.kind = JsonNode::Kind::Int;
        node.int_value = v;
      }
      break;
    }
    case Json::value_t::number_unsigned:
      node.kind = JsonNode::Kind::Uint;
      node.uint_value = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      node.kind = JsonNode::Kind::Float;
      node.float_value = value.get<double>();
      break;
    case Json::value_t::string:
      node.kind = JsonNode::Kind::String;
      node.string = value.get_ref<const std::string&>();
      break;
    case Json::value_t::array:
      node.kind = JsonNode::Kind::Array;
      node.items.reserve(value.size());
      for (const Json& item : value) node.items.push_back(to_json_node(item));
      break;
    case Json::value_t::object:
      node.kind = JsonNode::Kind::Object;
      node.members.reserve(value.size());
      for (const auto& [key, item] : value.items()) node.members.push_back(JsonMember{key, {}, to_json_node(item)});
      break;
  }
  return node;
}

Error json_error(std::string_view message, JsonPosition at) {
  std::string text(message);
  if (at.known()) text += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
  return Error(std::move(text));
}

Error json_invalid_type(const JsonNode& node, std::string_view expected) {
  return json_error("invalid type: " + unexpected(node) + ", expected " + std::string(expected),
                    type_error_position(node));
}

Status read_json_value(const JsonNode& node, std::string& out) {
  if (node.kind != JsonNode::Kind::String) return Err(json_invalid_type(node, "a string"));
  out = node.string;
  return Ok();
}

Status read_json_value(const JsonNode& node, double& out) {
  if (!node.is_number()) return Err(json_invalid_type(node, "f64"));
  out = node.as_double();
  return Ok();
}

Status read_json_value(const JsonNode& node, bool& out) {
  if (node.kind != JsonNode::Kind::Bool) return Err(json_invalid_type(node, "a boolean"));
  out = node.boolean;
  return Ok();
}

Status read_json_value(const JsonNode& node, std::int64_t& out) {
  switch (node.kind) {
    case JsonNode::Kind::Int:
      out = node.int_value;
      return Ok();
    case JsonNode::Kind::Uint:
      if (node.uint_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Err(invalid_value(node, "i64"));
      }
      out = static_cast<std::int64_t>(node.uint_value);
      return Ok();
    default:
      return Err(json_invalid_type(node, "i64"));
  }
}

Status read_json_value(const JsonNode& node, std::uint64_t& out) {
  switch (node.kind) {
    case JsonNode::Kind::Uint:
      out = node.uint_value;
      return Ok();
    case JsonNode::Kind::Int:
      return Err(invalid_value(node, "u64"));
    default:
      return Err(json_invalid_type(node, "u64"));
  }
}

Status read_json_value(const JsonNode& node, std::uint32_t& out) {
  switch (node.kind) {
    case JsonNode::Kind::Uint:
      if (node.uint_value > std::numeric_limits<std::uint32_t>::max()) return Err(invalid_value(node, "u32"));
      out = static_cast<std::uint32_t>(node.uint_value);
      return Ok();
    case JsonNode::Kind::Int:
      return Err(invalid_value(node, "u32"));
    default:
      return Err(json_invalid_type(node, "u32"));
  }
}

Status read_json_value(const JsonNode& node, Json& out) {
  out = to_json(node);
  return Ok();
}

Result<std::size_t> read_json_variant(const JsonNode& node, std::span<const std::string_view> names) {
  if (node.kind != JsonNode::Kind::String) {
    // serde's text reader only looks for a string or an object here; reading
    // from a value it names both.
    if (!node.after.known()) return Err(json_invalid_type(node, "string or map"));
    JsonPosition at = node.before;
    ++at.column;
    return Err(json_error(kExpectedValue, at));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == node.string) return i;
  }
  std::string message = "unknown variant `" + node.string + "`, ";
  message += names.empty() ? "there are no variants" : "expected " + one_of(names);
  return Err(json_error(message, node.after));
}

Status RecordReader::finish() {
  if (node_.kind != JsonNode::Kind::Object) return Err(json_invalid_type(node_, "struct " + type_name_));
  for (const JsonMember& member : node_.members) {
    Field* field = nullptr;
    for (Field& f : fields_) {
      if (f.key == member.key) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) continue;
    if (field->seen) return Err(json_error("duplicate field `" + field->key + "`", member.key_end));
    field->seen = true;
    TRY(field->read(member.value));
  }
  for (const Field& f : fields_) {
    if (f.required && !f.seen) return Err(json_error("missing field `" + f.key + "`", node_.after));
  }
  return Ok();
}

}  // namespace orlavine
