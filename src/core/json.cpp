#include "core/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/json_tree_budget.h"
#include "core/utf8.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace orlavine {

char* write_json_number(char* o, double value) {
  const auto put = [&o](std::string_view text) { o = std::copy(text.begin(), text.end(), o); };
  if (!std::isfinite(value)) {
    put("null");
    return o;
  }
  if (value == 0.0) {
    put(std::signbit(value) ? "-0.0" : "0.0");
    return o;
  }

  // Shortest round-trip digits and exponent, then laid out the way the files
  // have always been written: plain decimals for exponents -5 < k <= 16.
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  // At most 17 significant digits; the longest text is 25 bytes
  // ("-d.dddddddddddddddde-308"), and its layout below 24.
  char digits[24];
  std::size_t length = 0;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  digits[length++] = *p++;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p) digits[length++] = *p;
  }
  ++p;  // past 'e'
  if (*p == '+') ++p;
  int exp10 = 0;
  std::from_chars(p, res.ptr, exp10);
  // value = 0.d1d2d3... * 10^kk
  const int kk = exp10 + 1;
  const int n = static_cast<int>(length);
  if (n <= kk && kk <= 16) {
    o = std::copy_n(digits, length, o);
    o = std::fill_n(o, kk - n, '0');
    *o++ = '.';
    *o++ = '0';
  } else if (0 < kk && kk <= 16) {
    o = std::copy_n(digits, kk, o);
    *o++ = '.';
    o = std::copy(digits + kk, digits + length, o);
  } else if (-5 < kk && kk <= 0) {
    *o++ = '0';
    *o++ = '.';
    o = std::fill_n(o, -kk, '0');
    o = std::copy_n(digits, length, o);
  } else {
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      o = std::copy(digits + 1, digits + length, o);
    }
    *o++ = 'e';
    o = std::to_chars(o, o + 8, kk - 1).ptr;
  }
  return o;
}

void append_json_number(std::string& out, double value) {
  // Laid out on the stack and appended once: the transcript writers call
  // this twice a segment.
  char text[JSON_NUMBER_MAX];
  out.append(text, static_cast<std::size_t>(write_json_number(text, value) - text));
}

std::string format_json_number(double value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

namespace {

template <bool ascii_only>
std::size_t verbatim_run(std::string_view text) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  // Non-zero when some byte of v is below n (n = 1: a zero byte); exact for n <= 0x80.
  const auto below = [](std::uint64_t v, std::uint64_t n) { return (v - ONES * n) & ~v & HIGHS; };
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen bytes at a time where the processor has the instructions for it.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v);
    unsigned stop = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control)));
    if constexpr (ascii_only) stop |= static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stop != 0) return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(std::countr_zero(stop));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    std::uint64_t stop = below(w ^ (ONES * '"'), 1) | below(w ^ (ONES * '\\'), 1) | below(w, 0x20);
    if constexpr (ascii_only) stop |= w & HIGHS;
    if (stop != 0) {
      // A borrow can mark a byte above a stop, never one below it: the
      // lowest mark is the first stop.
      if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(std::countr_zero(stop) / 8);
      } else {
        break;
      }
    }
    p += 8;
  }
  // The last few bytes, or the word holding the stop, one at a time.
  for (; p != end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x20 || b == '"' || b == '\\' || (ascii_only && b >= 0x80)) break;
  }
  return static_cast<std::size_t>(p - begin);
}

}  // namespace

std::size_t json_verbatim_run(std::string_view text, bool ascii_only) {
  return ascii_only ? verbatim_run<true>(text) : verbatim_run<false>(text);
}

std::size_t json_plain_run(std::string_view text) {
  std::size_t end = 0;
  for (;;) {
    end += verbatim_run<true>(text.substr(end));
    const std::size_t character = utf8_character_length(text.substr(end));
    if (character == 0) return end;
    end += character;
  }
}

namespace {

// The escape of a byte a JSON string may not hold as it is (a quote, a
// backslash, a control byte), written at `out`; its length.
std::size_t escape_json_byte(unsigned char c, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out[0] = '\\';
  switch (c) {
    case '"': out[1] = '"'; return 2;
    case '\\': out[1] = '\\'; return 2;
    case '\b': out[1] = 'b'; return 2;
    case '\f': out[1] = 'f'; return 2;
    case '\n': out[1] = 'n'; return 2;
    case '\r': out[1] = 'r'; return 2;
    case '\t': out[1] = 't'; return 2;
    default:
      std::memcpy(out + 1, "u00", 3);
      out[4] = kHex[c >> 4];
      out[5] = kHex[c & 0xf];
      return 6;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (;;) {
    const std::size_t run = json_verbatim_run(text);
    out.append(text.data(), run);
    text.remove_prefix(run);
    if (text.empty()) break;
    char escape[6];
    out.append(escape, escape_json_byte(static_cast<unsigned char>(text.front()), escape));
    text.remove_prefix(1);
  }
  out.push_back('"');
}

std::size_t json_string_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (;;) {
    text.remove_prefix(json_verbatim_run(text));
    if (text.empty()) return size;
    char escape[6];
    size += escape_json_byte(static_cast<unsigned char>(text.front()), escape) - 1;
    text.remove_prefix(1);
  }
}

char* write_json_string(char* out, std::string_view text) {
  *out++ = '"';
  for (;;) {
    const std::size_t run = json_verbatim_run(text);
    // An empty view may have no bytes to point at.
    if (run > 0) std::memcpy(out, text.data(), run);
    out += run;
    text.remove_prefix(run);
    if (text.empty()) break;
    out += escape_json_byte(static_cast<unsigned char>(text.front()), out);
    text.remove_prefix(1);
  }
  *out++ = '"';
  return out;
}

JsonBounds find_json_bounds(std::string_view text, std::vector<std::uint32_t>* counts) {
  JsonBounds found;
  JsonTreeTally tally;
  const std::size_t most_values = json_value_budget(text.size());
  const std::size_t most_bytes = json_tree_budget(text.size());
  const auto past_budget = [&] { return tally.values > most_values || tally.peak_bytes() > most_bytes; };
  // Whether each open container is an object (deeper than the limit the
  // text is refused anyway, and the kind no longer matters).
  std::bitset<MAX_JSON_DEPTH> in_object;
  // With `counts`: where in it each open container's count is.
  std::array<std::size_t, MAX_JSON_DEPTH> count_of{};
  int depth = 0;
  bool opened = false;    // the last byte that counts was '[' or '{'
  bool key_next = false;  // the next string is a member's key
  // The stretch of text a lexer keeps: from the first byte of the last
  // string or number begun, up to here.
  std::size_t stretch_from = 0;
  bool in_number = false;
  const auto object_open = [&] { return depth > 0 && depth <= MAX_JSON_DEPTH && in_object[depth - 1]; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      in_number = false;
      continue;
    }
    const bool digit = c >= '0' && c <= '9';
    const bool number_byte = digit || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    if (c == '"' || ((digit || c == '-') && !in_number)) {
      tally.stretch(i - stretch_from);
      stretch_from = i;
      if (past_budget()) {
        found.too_many_at = i;
        return found;
      }
    }
    in_number = number_byte;
    // The document itself, the first item of a container that is not empty,
    // and one more after each comma.
    const bool starts_value = c == ',' ? true : (opened || tally.values == 0) && c != ']' && c != '}';
    const bool closes_empty = opened && (c == ']' || c == '}');
    opened = false;
    if (starts_value) {
      if (counts != nullptr && depth > 0 && depth <= MAX_JSON_DEPTH) {
        std::uint32_t& n = (*counts)[count_of[static_cast<std::size_t>(depth - 1)]];
        if (n != UINT32_MAX) ++n;
      }
      if (object_open()) {
        tally.member();
        key_next = true;
      } else {
        tally.item();
      }
    }
    if (c == '"') {
      // To the closing quote: the first after an even run of backslashes.
      const std::size_t start = i + 1;
      for (std::size_t from = start;;) {
        const void* quote = std::memchr(text.data() + from, '"', text.size() - from);
        if (quote == nullptr) return found;
        i = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
        std::size_t escapes = 0;
        while (i - escapes > start && text[i - escapes - 1] == '\\') ++escapes;
        if (escapes % 2 == 0) break;
        from = i + 1;
      }
      if (key_next) {
        tally.key(i - start);
      } else {
        tally.string(i - start);
      }
      key_next = false;
      if (past_budget()) {
        found.too_many_at = start - 1;
        return found;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      key_next = false;
      opened = true;
      if (c == '[') {
        tally.array();
      } else {
        tally.object();
      }
      if (depth < MAX_JSON_DEPTH) {
        in_object[static_cast<std::size_t>(depth)] = c == '{';
        if (counts != nullptr) {
          count_of[static_cast<std::size_t>(depth)] = counts->size();
          counts->push_back(0);
        }
      } else if (counts != nullptr) {
        counts->push_back(0);
      }
      if (++depth >= MAX_JSON_DEPTH && found.too_deep_at == std::string_view::npos) found.too_deep_at = i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      if (closes_empty && depth <= MAX_JSON_DEPTH) {
        if (in_object[static_cast<std::size_t>(depth - 1)]) {
          tally.empty_object();
        } else {
          tally.empty_array();
        }
      }
      --depth;
      continue;
    } else if (!starts_value) {
      continue;
    }
    if (past_budget()) {
      found.too_many_at = i;
      return found;
    }
  }
  tally.stretch(text.size() - stretch_from);
  if (past_budget()) found.too_many_at = stretch_from;
  return found;
}

namespace {

// nlohmann's tree builder (json_sax_dom_parser), with each array reserved at
// the count of its items before its first one is read. `counts` holds them in
// the order the arrays and objects open, as find_json_bounds counts them.
class ReservingTreeBuilder {
 public:
  ReservingTreeBuilder(Json& root, const std::vector<std::uint32_t>& counts, bool allow_exceptions)
      : root_(root), counts_(counts), allow_exceptions_(allow_exceptions) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return add(value); }
  bool string(Json::string_t& value) { return add(value); }
  bool binary(Json::binary_t& value) { return add(std::move(value)); }

  bool start_object(std::size_t) {
    ++next_count_;
    open_.push_back(place(Json::value_t::object));
    return true;
  }
  bool key(Json::string_t& name) {
    member_ = &open_.back()->get_ref<Json::object_t&>()[name];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    const std::size_t count = next_count_ < counts_.size() ? counts_[next_count_] : 0;
    ++next_count_;
    Json* array = place(Json::value_t::array);
    array->get_ref<Json::array_t&>().reserve(count);
    open_.push_back(array);
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    errored_ = true;
    if (allow_exceptions_) throw error;
    return false;
  }
  bool errored() const { return errored_; }

 private:
  template <typename Value>
  bool add(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  // Where the next value goes: the document, the next item of the open
  // array, or the member whose key was just read.
  template <typename Value>
  Json* place(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    if (open_.back()->is_array()) {
      return &open_.back()->get_ref<Json::array_t&>().emplace_back(std::forward<Value>(value));
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  Json& root_;
  const std::vector<std::uint32_t>& counts_;
  std::size_t next_count_ = 0;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  bool allow_exceptions_;
  bool errored_ = false;
};

}  // namespace

Json parse_json_text(std::string_view text, bool allow_exceptions) {
  // nlohmann skips a byte-order mark and stops at a NUL byte as if the text
  // ended there; neither is JSON (a NUL is no white space, nor allowed raw
  // in a string), so both are refused where the strict reader refuses them.
  std::size_t stray = std::string_view::npos;
  if (text.starts_with("\xEF\xBB\xBF")) {
    stray = 0;
  } else if (const void* nul = std::memchr(text.data(), '\0', text.size()); nul != nullptr) {
    stray = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
  }
  std::vector<std::uint32_t> counts;
  const JsonBounds bounds = find_json_bounds(text, &counts);
  const std::size_t first = std::min({stray, bounds.too_deep_at, bounds.too_many_at});
  if (first != std::string_view::npos) {
    if (!allow_exceptions) return Json(Json::value_t::discarded);
    const std::string what = first == stray            ? std::string(stray == 0 ? "byte-order mark" : "NUL byte")
                             : first == bounds.too_deep_at ? std::string("nesting too deep")
                                                           : std::string(JSON_TOO_MANY_VALUES);
    throw Json::parse_error::create(101, first + 1, what, nullptr);
  }
  // nlohmann's own tree builder grows each array as it reads, holding the
  // old items beside the new ones at each step: half again what its items
  // take. Built here with each array reserved at the size the bounds' pass
  // counted, a tree never costs more than the bound prices it at, with the
  // same values and the same errors.
  Json result;
  ReservingTreeBuilder builder(result, counts, allow_exceptions);
  if (!Json::sax_parse(text, &builder) || builder.errored()) return Json(Json::value_t::discarded);
  return result;
}

void free_json_tree(Json& value) {
  if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    while (!items.empty()) {
      free_json_tree(items.back());
      items.pop_back();
    }
  } else if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    while (!members.empty()) {
      const auto last = std::prev(members.end());
      free_json_tree(last->second);
      members.erase(last);
    }
  }
  value = nullptr;
}

namespace {

template <typename J>
void write_value(std::string& out, const J& v, int indent, int depth) {
  const bool pretty = indent > 0;
  auto newline = [&](int d) {
    if (!pretty) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: append_json_number(out, v.template get<double>()); break;
    case nlohmann::json::value_t::string: append_json_string(out, v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::binary: out += "null"; break;
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        append_json_string(out, it.key());
        out += pretty ? ": " : ":";
        write_value(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string json_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}
std::string json_pretty(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}
std::string json_compact(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}
std::string json_compact(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

}  // namespace orlavine
