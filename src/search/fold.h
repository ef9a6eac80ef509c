// Folding for search: letter case and the common Portuguese accents are
// ignored, and a `keywords` argument becomes groups of folded words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orlavine::search {

// Each character lower-cased on its own (full mapping, no context: U+0130 gives
// "i" + U+0307, capital sigma always U+03C3), then à-ä, ç, è-ë, ì-ï, ò-ö and
// ù-ü lose their accent. Every other character, combining marks included, stays.
std::string fold_text(std::string_view text);

// One group of folded words.
using KeywordGroup = std::vector<std::string>;

// One group per entry that has a word: the entry folded and split at Unicode
// white space, words kept in order, nothing deduplicated or filtered.
std::vector<KeywordGroup> keyword_groups(const std::vector<std::string>& entries);

// Whether every word of `group` occurs somewhere in `folded` (plain substrings,
// any order, overlaps allowed).
bool group_matches(std::string_view folded, const KeywordGroup& group);

// How many groups match `folded`.
unsigned count_matched_groups(std::string_view folded, const std::vector<KeywordGroup>& groups);

}  // namespace orlavine::search
