// A pull reply read as its bytes arrive. A page may hold hundreds of meetings
// of any size, so the reply is never held whole: only the text of each item
// is kept, up to a bound for all of them together on what they will cost
// (pulled_item_weight), and an item that alone weighs more than the bound is
// passed over without keeping its bytes. The rest of the reply (its "next"
// and "more", members no one reads) is only checked. Where the bound is
// passed is decided byte by byte, so the outcome never depends on the pieces
// the reply comes in.
//
// The text must be one JSON value under the same rules as every other reply,
// its bounds on values for the length of the text included (judged once the
// reply has all come); what the whole-document reader refuses, this refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace orlavine::sync {

// What the items of one pull reply may weigh together, and so the largest
// item taken at all.
inline constexpr std::size_t PULL_REPLY_BOUND = std::size_t{64} << 20;

// What an item costs beside its text: its place in the page, and each value
// in it (the item itself, an array's item, an object's member) once parsed.
// A page of a million one-byte items, or an item "[0,0,...]", costs hundreds
// of times its bytes.
inline constexpr std::size_t PULLED_ITEM_COST = 256;
inline constexpr std::size_t PULLED_VALUE_COST = 64;
constexpr std::size_t pulled_item_weight(std::size_t bytes, std::size_t values) {
  return PULLED_ITEM_COST + bytes + values * PULLED_VALUE_COST;
}

// A text kept in blocks of at most a mebibyte, so that growing it never
// copies what it holds: a contiguous buffer that doubles would briefly hold
// its old and new selves, nearly twice the bound.
class BlockText {
 public:
  static constexpr std::size_t BLOCK = std::size_t{1} << 20;

  void append(std::string_view bytes);
  // Gives back what the last block reserved beyond its bytes.
  void shrink_to_fit();
  // Empties the text, keeping its first block's room for the next text.
  void clear();
  std::size_t size() const { return size_; }
  std::string str() const;
  // The text as one piece, when it is held in one block.
  std::optional<std::string_view> contiguous() const;

  // The text's bytes in order, for readers that take an iterator pair.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const_iterator() = default;
    reference operator*() const { return (*blocks_)[block_][at_]; }
    const_iterator& operator++() {
      if (++at_ == (*blocks_)[block_].size()) {
        ++block_;
        at_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return block_ == other.block_ && at_ == other.at_; }

   private:
    friend class BlockText;
    const_iterator(const std::vector<std::string>* blocks, std::size_t block) : blocks_(blocks), block_(block) {}
    const std::vector<std::string>* blocks_ = nullptr;
    std::size_t block_ = 0;
    std::size_t at_ = 0;
  };
  const_iterator begin() const { return const_iterator(&blocks_, 0); }
  const_iterator end() const { return const_iterator(&blocks_, blocks_.size()); }

 private:
  std::vector<std::string> blocks_;  // none of them empty
  std::size_t size_ = 0;
  std::string spare_;  // an emptied block, taken as the next new one
};

// One element of the reply's "items", in page order.
struct PulledElement {
  // The element's JSON text; none for one larger than the bound.
  std::optional<BlockText> text;
  // What names an element passed over: its "id" and "kind", when they are strings.
  std::string id;
  std::string kind;
};

struct PulledPage {
  std::vector<PulledElement> elements;
  std::int64_t next = 0;
  bool more = false;
  // The consumer of the elements stopped the reading before the reply's end:
  // next and more were not read.
  bool cut_short = false;
};

// Takes each element of "items" as soon as its last byte arrives; false stops
// the reading there. A text the sink leaves in the element is emptied and
// read into again: the next items then need no new room.
using PulledElementSink = std::function<bool(PulledElement&&)>;

// The items outgrew the bound together: only the first `fitting` elements
// fit, so the page is to be asked for again with that many.
struct PageTooLarge {
  std::size_t fitting = 0;
};

using PullReply = std::variant<PulledPage, PageTooLarge>;

// For tests: whether items are read by the lane (pull_reader.cpp) or byte
// by byte only; the outcome is the same.
void set_pull_reader_lane_for_tests(bool on);
// For tests: where the item that `text` begins with ends (its last byte), as
// the lane finds it 64 bytes at a time from the byte after its brace; none
// when that is not within the whole blocks of 64 that `text` holds.
std::optional<std::size_t> lane_blocks_end_for_tests(std::string_view text);

class PullReplyReader {
 public:
  // `since` is what "next" reads as when it is missing or no integer.
  PullReplyReader(std::int64_t since, std::size_t bound);
  // Hands each element to `sink` as it arrives instead of keeping it: the
  // bound is then on one item alone, and the page never outgrows it.
  PullReplyReader(std::int64_t since, std::size_t bound, PulledElementSink sink);
  ~PullReplyReader();
  PullReplyReader(const PullReplyReader&) = delete;
  PullReplyReader& operator=(const PullReplyReader&) = delete;

  // The next bytes of the body. False once reading has stopped (the items
  // outgrew the bound, or the text is not JSON): the rest need not come.
  bool feed(std::string_view bytes);
  // After the last byte: the page, the number of items that fit, or what
  // makes the text no JSON.
  Result<PullReply> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlavine::sync
