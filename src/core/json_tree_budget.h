// The second bound on what one parse of outside text may build (the first is
// json_value_budget): what its values would cost as a tree.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/json.h"

namespace orlavine {

// The memory a tree of the text takes, tallied value by value, may be at most
// JSON_TREE_BYTES_PER_TEXT_BYTE times the text, beyond the first
// JSON_FREE_TREE_BYTES. Every reader of outside text holds to this one rule,
// so the tally prices each kind of value at the most it costs a reader while
// it reads, at its peak, for each of the two trees the readers build (see
// JsonTreeTally), and the text passes only when both are within. A value's
// kind decides its cost more than its length does. Real documents cost five
// to seven times their text: a transcript segment of a few words some seven
// hundred bytes, for 110 bytes in a file and 130 on the wire; one of a word,
// written without white space (75 bytes), nearly ten.
inline constexpr std::size_t JSON_FREE_TREE_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t JSON_TREE_BYTES_PER_TEXT_BYTE = 10;
constexpr std::size_t json_tree_budget(std::size_t text_bytes) {
  return JSON_FREE_TREE_BYTES + text_bytes * JSON_TREE_BYTES_PER_TEXT_BYTE;
}

// The counts of a text's values and of what its trees would cost, kept as a
// reader meets them. The whole-text bounds (find_json_bounds) ask within() as
// they go, for the length of the text; a reader of a stream asks once the
// stream has ended.
struct JsonTreeTally {
  // What one value of each kind costs a tree, its allocator's rounding
  // included.
  struct Prices {
    std::size_t item;    // an array's item, or the document
    std::size_t member;  // an object's member, its key of up to fifteen bytes included
    std::size_t string;  // a string value, beside its slot
    std::size_t array;   // an array, beside its items, with its count while the text is read
    std::size_t object;  // an object, beside its members, with its count while the text is read
    // Of those, what the block of an array or object that holds a value
    // takes beside its items or members, which an empty one does without.
    std::size_t array_block;
    std::size_t object_block;
  };
  // A Json (nlohmann's reader, and the strict reader's generic value): an
  // item is a slot of 16 bytes in its array's block, reserved at its count
  // before the first item is read; a member is a node of its object's map; a
  // string, an array (its block beside it) and an object each hold blocks of
  // their own.
  static constexpr Prices JSON_VALUE{16, 96, 48, 52, 68, 16, 0};
  // The strict reader's JsonNode: a node of 32 bytes for each value, two for
  // a member, a text past eight bytes and the items or members of a
  // container in one exact block each (its source checks its sizes against
  // these prices).
  static constexpr Prices NODE{32, 96, 48, 36, 36, 32, 32};
  // A string keeps up to fifteen bytes inside itself; a longer one holds its
  // text and its end in a block of its own, rounded up by the allocator
  // (counted by its length in the text, escapes and all, which is never less).
  static constexpr std::size_t outside_text(std::size_t raw_length) { return raw_length > 15 ? raw_length + 24 : 0; }
  // Beside the tree, a reader keeps the last string it decoded, and
  // nlohmann's also the bytes it read since the last string or number
  // began (that one's own bytes among them), each in a buffer that doubles
  // as it grows: twice the longest of each, once.
  static constexpr std::size_t BUFFER_BYTES_PER_TEXT_BYTE = 2;

  std::size_t values = 0;
  std::size_t json_bytes = 0;
  std::size_t node_bytes = 0;
  std::size_t longest_string = 0;
  std::size_t longest_stretch = 0;  // kept by the whole-text bounds only: a stream's reader has no such buffer

  void item() { add_value(JSON_VALUE.item, NODE.item); }
  void member() { add_value(JSON_VALUE.member, NODE.member); }
  void key(std::size_t raw_length) { add_text(raw_length, 0); }
  void string(std::size_t raw_length) { add_text(raw_length, JSON_VALUE.string); }
  void array() { add(JSON_VALUE.array, NODE.array); }
  void object() { add(JSON_VALUE.object, NODE.object); }
  // An array or object found empty once it closed, priced as one that holds
  // values when it opened.
  void empty_array() { refund(JSON_VALUE.array_block, NODE.array_block); }
  void empty_object() { refund(JSON_VALUE.object_block, NODE.object_block); }
  void stretch(std::size_t length) { longest_stretch = std::max(longest_stretch, length); }

  // The most either tree costs at its peak.
  std::size_t peak_bytes() const {
    const std::size_t decoded = BUFFER_BYTES_PER_TEXT_BYTE * longest_string;
    return std::max(json_bytes + decoded + BUFFER_BYTES_PER_TEXT_BYTE * longest_stretch, node_bytes + decoded);
  }
  bool within(std::size_t text_bytes) const {
    return values <= json_value_budget(text_bytes) && peak_bytes() <= json_tree_budget(text_bytes);
  }

 private:
  void add(std::size_t json, std::size_t node) {
    json_bytes += json;
    node_bytes += node;
  }
  void refund(std::size_t json, std::size_t node) {
    json_bytes -= json;
    node_bytes -= node;
  }
  void add_value(std::size_t json, std::size_t node) {
    ++values;
    add(json, node);
  }
  void add_text(std::size_t raw_length, std::size_t block) {
    add(block + outside_text(raw_length), block + outside_text(raw_length));
    longest_string = std::max(longest_string, raw_length);
  }
};

}  // namespace orlavine
