// The second bound on what one parse of outside text may build (the first is
// json_value_budget): what its values would cost as a tree.
#pragma once

#include <cstddef>

#include "core/json.h"

namespace orlavine {

// The memory a tree of the text takes, tallied value by value, may be at most
// JSON_TREE_BYTES_PER_TEXT_BYTE times the text, beyond the first
// JSON_FREE_TREE_BYTES. Every reader of outside text holds to this one rule,
// so each price below is the most any reader's tree spends on that kind of
// value: a Json's (a member is a node of its object's map, a string or a
// container holds a block of its own, an array grown one item at a time
// keeps up to twice the room its items fill) and the strict reader's JsonNode (a
// node of 32 bytes for each value, two for a member, a text past eight bytes
// and the items or members of a container in one exact block each; its
// source checks its sizes against these prices). A value's kind decides its
// cost more than its length does. Real documents cost five to seven times their
// text: a transcript segment of a few words some seven hundred bytes, for 110
// bytes in a file and 130 on the wire; one of a word, written without white
// space (75 bytes), nearly ten.
inline constexpr std::size_t JSON_FREE_TREE_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t JSON_TREE_BYTES_PER_TEXT_BYTE = 10;
constexpr std::size_t json_tree_budget(std::size_t text_bytes) {
  return JSON_FREE_TREE_BYTES + text_bytes * JSON_TREE_BYTES_PER_TEXT_BYTE;
}

// The two counts of a text's values, kept as a reader meets them. The
// whole-text bounds (find_json_bounds) ask within() as they go, for the
// length of the text; a reader of a stream asks once the stream has ended.
struct JsonTreeTally {
  static constexpr std::size_t ITEM = 32;    // an array's item, or the document: its slot and the room beside it
  static constexpr std::size_t MEMBER = 96;  // an object's member: a map node with its key and its value's slot
  static constexpr std::size_t STRING = 48;  // a string value's own block
  static constexpr std::size_t ARRAY = 32;
  static constexpr std::size_t OBJECT = 64;
  // A string keeps up to fifteen bytes inside itself; a longer one holds its
  // text in a block of its own (counted by its length in the text, escapes
  // and all, which is never less).
  static constexpr std::size_t outside_text(std::size_t raw_length) { return raw_length > 15 ? raw_length + 17 : 0; }

  std::size_t values = 0;
  std::size_t bytes = 0;

  void item() {
    ++values;
    bytes += ITEM;
  }
  void member() {
    ++values;
    bytes += MEMBER;
  }
  void key(std::size_t raw_length) { bytes += outside_text(raw_length); }
  void string(std::size_t raw_length) { bytes += STRING + outside_text(raw_length); }
  void array() { bytes += ARRAY; }
  void object() { bytes += OBJECT; }

  bool within(std::size_t text_bytes) const {
    return values <= json_value_budget(text_bytes) && bytes <= json_tree_budget(text_bytes);
  }
};

}  // namespace orlavine
