// Unicode text helpers with the semantics of Rust's `str`/`char`: UTF-8
// decoding that never fails, counting and cutting by code point, white-space
// trimming and splitting, and full case mapping.
//
// Every function takes UTF-8. Bytes that are not well-formed UTF-8 read as
// U+FFFD, one per maximal invalid subpart (as `String::from_utf8_lossy`), so
// counting, cutting and case mapping agree with `utf8_lossy` of the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace orlavine {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// ---- Decoding and encoding -------------------------------------------------

// The code point at the start of `bytes` and how many bytes it takes. An
// invalid sequence gives U+FFFD and the length of its maximal subpart (at
// least 1). `bytes` must not be empty.
struct DecodedChar {
  char32_t c;
  std::size_t length;
};
DecodedChar decode_utf8(std::string_view bytes);

// Appends `c` as UTF-8; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

std::u32string to_utf32(std::string_view text);
std::string to_utf8(std::u32string_view chars);

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when byte `index` starts a code point, or is the end of the text.
bool is_char_boundary(std::string_view text, std::size_t index);

// ---- Counting and cutting --------------------------------------------------

// Number of code points (`chars().count()`).
std::size_t count_chars(std::string_view text);

// The longest prefix of at most `n` code points; never cuts inside one.
std::string_view take_chars(std::string_view text, std::size_t n);

// ---- White space (the Unicode White_Space property) ------------------------

bool is_whitespace(char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The non-empty runs between white space (`split_whitespace`).
std::vector<std::string_view> split_whitespace(std::string_view text);

// ---- Character properties --------------------------------------------------

bool is_alphabetic(char32_t c);  // Alphabetic
bool is_uppercase(char32_t c);   // Uppercase (not titlecase letters such as U+01C5)

// ---- Case mapping ----------------------------------------------------------

// The full case mapping of one code point, without context: at most three
// code points ('ß' -> "SS", 'İ' -> "i\u0307", 'ΐ' -> three).
class CaseMapping {
 public:
  const char32_t* begin() const { return chars_; }
  const char32_t* end() const { return chars_ + size_; }
  std::size_t size() const { return size_; }
  char32_t operator[](std::size_t i) const { return chars_[i]; }

 private:
  friend CaseMapping char_to_lowercase(char32_t c);
  friend CaseMapping char_to_uppercase(char32_t c);
  char32_t chars_[3] = {};
  std::size_t size_ = 0;
};

// Per code point, as `char::to_lowercase`: capital sigma is always U+03C3.
CaseMapping char_to_lowercase(char32_t c);
CaseMapping char_to_uppercase(char32_t c);

// As `str::to_lowercase`: per code point, except that capital sigma at the
// end of a word becomes final sigma U+03C2.
std::string to_lowercase(std::string_view text);
// As `str::to_uppercase`: per code point, no context.
std::string to_uppercase(std::string_view text);

// ---- URLs ------------------------------------------------------------------

// One path segment of a URL: every byte but the unreserved ones (letters,
// digits, "-", ".", "_", "~") as %XX with upper-case hex digits.
std::string percent_encode_segment(std::string_view segment);

// %XX escapes back to their bytes; a "%" not followed by two hex digits stays
// as it is.
std::string percent_decode(std::string_view text);

}  // namespace orlavine
