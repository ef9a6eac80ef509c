/*
 * Walks UTF-8 text one code point at a time and builds counting, cutting, trimming, splitting and
 * case mapping on that walk. decode_utf8 takes at least one byte from non-empty input, so the
 * loops that advance by its length end even on malformed text. ASCII characters are classified and
 * mapped by plain comparisons, others through ICU, and append_utf8 writes the mapped code points
 * back. The percent functions at the end work on single bytes and do no decoding. No state is kept
 * between calls.
 */
#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cassert>
#include <cstdint>

namespace orlavine {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool has_property(char32_t c, UProperty property) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

// ICU's full mapping of one code point. The root locale ("", never null: the
// default locale could be Turkish) has no context rule that a lone code point
// can trigger, which is what makes the mapping context-free.
template <typename Mapper>
int icu_map_one(char32_t c, Mapper mapper, char32_t (&out)[3]) {
  // ICU maps UTF-16 strings, so the code point is encoded first; one past U+FFFF takes two units.
  UChar src[2];
  int32_t src_length = 0;
  UBool unused_error = false;
  U16_APPEND(src, src_length, 2, static_cast<UChar32>(c), unused_error);
  (void)unused_error;
  // Three code points of at most two units each need six, so eight leave room; the length is
  // returned, so no terminator is relied on.
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = mapper(dest, 8, src, src_length, "", &status);
  if (U_FAILURE(status) || length > 8) {
    // When ICU fails, the character maps to itself, so the caller still gets one code point.
    out[0] = c;
    return 1;
  }
  int count = 0;
  for (int32_t i = 0; i < length && count < 3;) {
    UChar32 mapped;
    U16_NEXT(dest, i, length, mapped);
    out[count++] = static_cast<char32_t>(mapped);
  }
  return count;
}

void append_mapping(std::string& out, const CaseMapping& mapping) {
  for (char32_t m : mapping) append_utf8(out, m);
}

// Rust's Final_Sigma test: skip case-ignorable code points, then ask whether
// the first other one is cased.
bool is_case_ignorable(char32_t c) { return has_property(c, UCHAR_CASE_IGNORABLE); }
bool is_cased(char32_t c) { return has_property(c, UCHAR_CASED); }

// For a rest of "'a" the apostrophe is skipped as case-ignorable and the cased "a" gives true. A
// rest that is empty or wholly case-ignorable gives false.
bool followed_by_cased(std::string_view rest) {
  while (!rest.empty()) {
    const DecodedChar d = decode_utf8(rest);
    if (!is_case_ignorable(d.c)) return is_cased(d.c);
    rest.remove_prefix(d.length);
  }
  return false;
}

}  // namespace

DecodedChar decode_utf8(std::string_view bytes) {
  assert(!bytes.empty());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};

  // Which second bytes may follow a lead byte is what keeps out overlongs,
  // surrogates and values past U+10FFFF; stopping at the first byte that
  // cannot continue gives the maximal-subpart replacement of from_utf8_lossy.
  std::size_t needed;
  // These bounds hold for the second byte only. After E0 the lower one rises to A0, so E0 80 fails
  // at i = 1 and only the E0 is consumed.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2, c = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3, c = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return {kReplacementChar, 1};
  }
  std::size_t i = 1;
  for (; i <= needed; ++i) {
    // The input ends inside the character: E2 82 alone passes i = 1, stops at i = 2 and is
    // replaced as one unit of two bytes.
    if (i >= size) return {kReplacementChar, i};
    const unsigned char b = p[i];
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return {kReplacementChar, i};
    c = (c << 6) | (b & 0x3F);
  }
  // i is now needed + 1, the full length. E2 82 AC goes from 0x2 to 0x82 to 0x20AC, with length 3.
  return {c, i};
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the size is chosen, so what is appended is well-formed whatever value comes
  // in.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string to_utf32(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough and the string never grows.
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedChar d = decode_utf8(text);
    out.push_back(d.c);
    text.remove_prefix(d.length);
  }
  return out;
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    const DecodedChar d = decode_utf8(bytes);
    // A genuine U+FFFD in the input also comes this way and is written back as the same three
    // bytes.
    if (d.c == kReplacementChar) {
      append_utf8(out, d.c);
    } else {
      out.append(bytes.substr(0, d.length));
    }
    bytes.remove_prefix(d.length);
  }
  return out;
}

bool is_char_boundary(std::string_view text, std::size_t index) {
  if (index == 0 || index == text.size()) return true;
  // Must come before the read of text[index], which would otherwise go past the end.
  if (index > text.size()) return false;
  return !is_continuation(static_cast<unsigned char>(text[index]));
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decode_utf8(text).length);
    ++count;
  }
  return count;
}

// The result is a view into `text`, valid only as long as the bytes behind it; when n exceeds the
// count, the whole text is returned.
std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < n && end < text.size(); ++taken) {
    end += decode_utf8(text.substr(end)).length;
  }
  return text.substr(0, end);
}

bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return has_property(c, UCHAR_WHITE_SPACE);
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    const DecodedChar d = decode_utf8(text);
    if (!is_whitespace(d.c)) break;
    text.remove_prefix(d.length);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    // Step back to the last lead byte; a well-formed code point is at most
    // four bytes, so looking further back could only find invalid bytes.
    std::size_t start = text.size() - 1;
    const std::size_t floor = text.size() >= 4 ? text.size() - 4 : 0;
    while (start > floor && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const DecodedChar d = decode_utf8(text.substr(start));
    // The decoded character must reach exactly to the end. For "a" followed by a stray 80, start
    // steps back to "a", whose length 1 is not 2, so trimming stops. E3 80 80 (U+3000) decodes to
    // length 3 and is removed.
    if (d.length != text.size() - start || !is_whitespace(d.c)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedChar d = decode_utf8(text.substr(i));
    if (is_whitespace(d.c)) {
      if (in_word) words.push_back(text.substr(word_start, i - word_start));
      in_word = false;
    } else if (!in_word) {
      word_start = i;
      in_word = true;
    }
    i += d.length;
  }
  // A word that runs to the end has no white space after it to close it, so it is added here.
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return has_property(c, UCHAR_ALPHABETIC);
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return has_property(c, UCHAR_UPPERCASE);
}

CaseMapping char_to_lowercase(char32_t c) {
  CaseMapping m;
  if (c < 0x80) {
    m.chars_[0] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    m.size_ = 1;
  } else if (!has_property(c, UCHAR_CHANGES_WHEN_LOWERCASED)) {
    m.chars_[0] = c;
    m.size_ = 1;
  } else {
    m.size_ = static_cast<std::size_t>(icu_map_one(c, u_strToLower, m.chars_));
  }
  return m;
}

CaseMapping char_to_uppercase(char32_t c) {
  CaseMapping m;
  if (c < 0x80) {
    m.chars_[0] = (c >= 'a' && c <= 'z') ? c - 32 : c;
    m.size_ = 1;
  } else if (!has_property(c, UCHAR_CHANGES_WHEN_UPPERCASED)) {
    m.chars_[0] = c;
    m.size_ = 1;
  } else {
    m.size_ = static_cast<std::size_t>(icu_map_one(c, u_strToUpper, m.chars_));
  }
  return m;
}

std::string to_lowercase(std::string_view text) {
  constexpr char32_t kCapitalSigma = U'\u03A3';
  std::string out;
  out.reserve(text.size());
  // Whether the last code point that is not case-ignorable was cased: the
  // "preceded by" half of the final-sigma test, carried along the walk.
  bool after_cased = false;
  // after_cased matters only to a capital sigma, so text without its bytes CE A3 skips the
  // property lookups below.
  const bool has_sigma = text.find("\xCE\xA3") != std::string_view::npos;
  while (!text.empty()) {
    const DecodedChar d = decode_utf8(text);
    // Removed before the sigma test, so that followed_by_cased sees only what comes after this
    // character.
    text.remove_prefix(d.length);
    if (d.c == kCapitalSigma) {
      // In "ΟΔΟΣ" the sigma follows a cased letter and nothing comes after, so it becomes final; a
      // lone "Σ" has no cased letter before it and becomes U+03C3.
      append_utf8(out, after_cased && !followed_by_cased(text) ? U'\u03C2' : U'\u03C3');
    } else {
      append_mapping(out, char_to_lowercase(d.c));
    }
    // Updated after the mapping, so a sigma never counts as its own predecessor. Case-ignorable
    // characters leave the flag as it was.
    if (has_sigma && !is_case_ignorable(d.c)) after_cased = is_cased(d.c);
  }
  return out;
}

std::string to_uppercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedChar d = decode_utf8(text);
    text.remove_prefix(d.length);
    append_mapping(out, char_to_uppercase(d.c));
  }
  return out;
}

std::string percent_encode_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  // Taken as unsigned so that c >> 4 stays within 0 to 15 as an index into kHex. The bytes C3 A3
  // come out as "%C3%A3", and "/" as "%2F".
  for (unsigned char c : segment) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// One pass, with output never read again: "%2541" gives "%41", not "A". The decoded bytes need not
// be valid UTF-8, and "+" stays a plus sign.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The length test comes first, so both digits exist before they are read; a text ending in
    // "%4" keeps those two characters.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace orlavine
