#include "search/fold.h"

#include <string.h>

#include <array>
#include <cstring>
#include <cstdint>

#include "core/text.h"

namespace orlavine::search {
namespace {

char32_t strip_accent(char32_t c) {
  if (c >= 0xE0 && c <= 0xE4) return U'a';
  if (c == 0xE7) return U'c';
  if (c >= 0xE8 && c <= 0xEB) return U'e';
  if (c >= 0xEC && c <= 0xEF) return U'i';
  if (c >= 0xF2 && c <= 0xF6) return U'o';
  if (c >= 0xF9 && c <= 0xFC) return U'u';
  return c;
}

void append_folded(std::string& out, char32_t c) {
  for (char32_t lower : char_to_lowercase(c)) append_utf8(out, strip_accent(lower));
}

// The folded bytes of every two-byte character (U+0080 to U+07FF), worked out
// once: most of the non-ASCII text of a transcript is accented Latin.
struct FoldedChar {
  std::uint8_t size = 0;
  char bytes[11] = {};
};
const std::array<FoldedChar, 0x800>& two_byte_folds() {
  static const std::array<FoldedChar, 0x800> table = [] {
    std::array<FoldedChar, 0x800> t{};
    std::string folded;
    for (char32_t c = 0x80; c < 0x800; ++c) {
      folded.clear();
      append_folded(folded, c);
      t[c].size = static_cast<std::uint8_t>(folded.size());
      folded.copy(t[c].bytes, folded.size());
    }
    return t;
  }();
  return table;
}

// The end of the run of ASCII bytes at `p` (and, with `escapes`, of bytes
// other than a backslash), found eight bytes at a time where it can: ASCII
// is most of every text.
const unsigned char* ascii_run_end(const unsigned char* p, const unsigned char* end, bool escapes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  for (std::uint64_t word = 0; end - p >= 8; p += 8) {
    std::memcpy(&word, p, 8);
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t stops = escapes ? word | ((backslash - kOnes) & ~backslash) : word;
    if ((stops & kHigh) != 0) break;
  }
  while (p < end && *p < 0x80 && !(escapes && *p == '\\')) ++p;
  return p;
}

// Appends the ASCII bytes [p, run) lower-cased, without the general mapping.
void append_ascii_lowered(std::string& out, const unsigned char* p, const unsigned char* run) {
  const std::size_t at = out.size();
  const auto n = static_cast<std::size_t>(run - p);
  out.append(reinterpret_cast<const char*>(p), n);
  char* const lower = out.data() + at;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(lower[i]);
    lower[i] = static_cast<char>(c + (static_cast<unsigned>(c - 'A') < 26u ? 'a' - 'A' : 0));
  }
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` (which has at least four bytes), or -1.
int hex4(const unsigned char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The folded text of a JSON document's bytes: each character folded as
// fold_text folds it, each escape decoded first. Characters are folded one by
// one, with no context, so the folded text of each string of the document
// stands whole in the result. False when a byte or an escape does not decode.
bool fold_json_bytes(std::string_view json, std::string& out) {
  out.clear();
  out.reserve(json.size() + json.size() / 2 + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(json.data());
  const auto* const end = p + json.size();
  const auto& folds = two_byte_folds();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80 && b != '\\') {
      // A run of ASCII between escapes is copied whole and lower-cased in place.
      const auto* run = ascii_run_end(p, end, true);
      append_ascii_lowered(out, p, run);
      p = run;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      const FoldedChar& f = folds[static_cast<std::size_t>(((b & 0x1F) << 6) | (p[1] & 0x3F))];
      out.append(f.bytes, f.size);
      p += 2;
      continue;
    }
    if (b >= 0x80) {
      const std::string_view rest(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
      const DecodedChar d = decode_utf8(rest);
      // U+FFFD stands in for bytes that do not decode, unless it was written.
      if (d.c == 0xFFFD && rest.substr(0, d.length) != "\xEF\xBF\xBD") return false;
      append_folded(out, d.c);
      p += d.length;
      continue;
    }
    // An escape (outside a string it is no JSON, and the parser refuses it).
    if (end - p < 2) return false;
    const unsigned char e = p[1];
    if (e != 'u') {
      static constexpr std::string_view kFrom = "\"\\/bfnrt";
      static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
      const std::size_t at = kFrom.find(static_cast<char>(e));
      if (at == std::string_view::npos) return false;
      out.push_back(kTo[at]);
      p += 2;
      continue;
    }
    if (end - p < 6) return false;
    int unit = hex4(p + 2);
    if (unit < 0) return false;
    p += 6;
    char32_t c = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
      const int low = hex4(p + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
      p += 6;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    append_folded(out, c);
  }
  return true;
}

}  // namespace

void fold_text_into(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto& folds = two_byte_folds();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      // A run of ASCII is copied whole and lower-cased in place.
      const auto* run = ascii_run_end(p, end, false);
      append_ascii_lowered(out, p, run);
      p = run;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      const FoldedChar& f = folds[static_cast<std::size_t>(((b & 0x1F) << 6) | (p[1] & 0x3F))];
      out.append(f.bytes, f.size);
      p += 2;
      continue;
    }
    const DecodedChar d = decode_utf8(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    p += d.length;
    append_folded(out, d.c);
  }
}

std::string fold_text(std::string_view text) {
  std::string out;
  fold_text_into(text, out);
  return out;
}

std::vector<KeywordGroup> keyword_groups(const std::vector<std::string>& entries) {
  std::vector<KeywordGroup> groups;
  for (const std::string& entry : entries) {
    const std::string folded = fold_text(entry);
    KeywordGroup group;
    for (std::string_view word : split_whitespace(folded)) group.emplace_back(word);
    if (!group.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

bool group_matches(std::string_view folded, const KeywordGroup& group) {
  for (const std::string& word : group) {
    // glibc's memmem is much quicker than string_view::find on long texts.
    if (::memmem(folded.data(), folded.size(), word.data(), word.size()) == nullptr) return false;
  }
  return true;
}

unsigned count_matched_groups(std::string_view folded, const std::vector<KeywordGroup>& groups) {
  unsigned n = 0;
  for (const KeywordGroup& group : groups) n += group_matches(folded, group) ? 1 : 0;
  return n;
}

}  // namespace orlavine::search

namespace orlavine::search {

bool fold_json(std::string_view json, std::string& out) { return fold_json_bytes(json, out); }

bool json_may_match(std::string_view json, const std::vector<KeywordGroup>& groups, std::string& scratch) {
  if (!fold_json_bytes(json, scratch)) return true;
  for (const KeywordGroup& group : groups) {
    bool all = true;
    for (const std::string& word : group) {
      // glibc's memmem is much quicker than string_view::find on long texts.
      if (::memmem(scratch.data(), scratch.size(), word.data(), word.size()) == nullptr) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

}  // namespace orlavine::search
