#include "search/fold.h"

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

}  // namespace

std::string fold_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unsigned char b = static_cast<unsigned char>(text.front());
    if (b < 0x80) {
      // ASCII is most of every text: skip the general mapping for it.
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b));
      text.remove_prefix(1);
      continue;
    }
    const DecodedChar d = decode_utf8(text);
    text.remove_prefix(d.length);
    for (char32_t lower : char_to_lowercase(d.c)) append_utf8(out, strip_accent(lower));
  }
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
    if (folded.find(word) == std::string_view::npos) return false;
  }
  return true;
}

unsigned count_matched_groups(std::string_view folded, const std::vector<KeywordGroup>& groups) {
  unsigned n = 0;
  for (const KeywordGroup& group : groups) n += group_matches(folded, group) ? 1 : 0;
  return n;
}

}  // namespace orlavine::search
