// A pull reply read as its bytes arrive. A page may hold hundreds of meetings
// of any size, so the reply is never held whole: only the text of each item
// is kept, up to a bound for all of them together, and an item that alone
// is larger than the bound is passed over without keeping its bytes. The rest
// of the reply (its "next" and "more", members no one reads) is only checked.
//
// The text must be one JSON value under the same rules as every other reply;
// the one leniency is that numbers in parts never kept (members no one reads,
// a passed-over item) are checked for their form only, not for their range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace orlavine::sync {

// What the items of one pull reply may keep in memory together, and so the
// largest item taken at all.
inline constexpr std::size_t PULL_REPLY_BOUND = std::size_t{64} << 20;

// One element of the reply's "items", in page order.
struct PulledElement {
  // The element's JSON text; none for one larger than the bound.
  std::optional<std::string> text;
  // What names an element passed over: its "id" and "kind", when they are strings.
  std::string id;
  std::string kind;
};

struct PulledPage {
  std::vector<PulledElement> elements;
  std::int64_t next = 0;
  bool more = false;
};

// The items outgrew the bound together: only the first `fitting` elements
// fit, so the page is to be asked for again with that many.
struct PageTooLarge {
  std::size_t fitting = 0;
};

using PullReply = std::variant<PulledPage, PageTooLarge>;

class PullReplyReader {
 public:
  // `since` is what "next" reads as when it is missing or no integer.
  PullReplyReader(std::int64_t since, std::size_t bound);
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
