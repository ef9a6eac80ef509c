// UTF-8 validity, the first thing every reader of our files checks.
#pragma once

#include <cstddef>
#include <string_view>

namespace orlavine {

// What the first byte of a multi-byte UTF-8 character says of the rest: how
// many bytes follow (0: it starts none), and the range of the first of them,
// which rules out overlongs, surrogates and code points past U+10FFFF; the
// others are any continuation byte.
struct Utf8Lead {
  int left = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};
inline Utf8Lead utf8_lead(unsigned char byte) {
  Utf8Lead lead;
  if (byte >= 0xC2 && byte <= 0xDF) {
    lead.left = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    lead.left = 2;
    if (byte == 0xE0) lead.low = 0xA0;
    if (byte == 0xED) lead.high = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    lead.left = 3;
    if (byte == 0xF0) lead.low = 0x90;
    if (byte == 0xF4) lead.high = 0x8F;
  }
  return lead;
}

// The length of the valid multi-byte character `text` starts with, when it
// is there whole; 0 otherwise (an ASCII byte, a wrong byte, a cut character).
inline std::size_t utf8_character_length(std::string_view text) {
  if (text.empty()) return 0;
  const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(text[0]));
  const auto length = static_cast<std::size_t>(lead.left) + 1;
  if (lead.left == 0 || text.size() < length) return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < lead.low || second > lead.high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace orlavine
