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
// The same, appended to `out` (a buffer the caller keeps between calls).
void fold_text_into(std::string_view text, std::string& out);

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

// The folded text of a JSON document's bytes, into `out` (emptied first):
// every character folded on its own as fold_text folds it, each escape
// decoded first, so that the folded text of each of the document's strings
// stands whole in it. False when a byte or an escape does not decode.
bool fold_json(std::string_view json, std::string& out);

// Whether a JSON document may hold a string whose folded text some group
// matches, told from its bytes without parsing it: false only when, for every
// group, some word occurs nowhere in the folded text of the document (every
// string's contents with its escapes decoded, and the bytes between them),
// so a document that holds a match always gives true. Bytes that are not
// UTF-8, or an escape that does not decode, give true: the parser decides.
// `scratch` is a buffer the caller keeps between calls.
bool json_may_match(std::string_view json, const std::vector<KeywordGroup>& groups, std::string& scratch);

}  // namespace orlavine::search
