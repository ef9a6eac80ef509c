// Offset/limit paging of a ranked list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace orlavine::search {

template <typename T>
struct Page {
  std::vector<T> meetings;   // the page
  uint64_t total = 0;        // items before paging
  bool has_more = false;     // next_offset < total
  uint64_t next_offset = 0;  // offset + page length
};

// Skips `offset` items and keeps up to `limit` (callers clamp `limit` to 1 or more).
template <typename T>
Page<T> paginate(std::vector<T> items, uint64_t offset, uint64_t limit) {
  Page<T> page;
  page.total = items.size();
  if (offset < items.size()) {
    const uint64_t end = offset + std::min<uint64_t>(limit, items.size() - offset);
    page.meetings.assign(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(offset)),
                         std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  page.next_offset = offset + page.meetings.size();
  page.has_more = page.next_offset < page.total;
  return page;
}

}  // namespace orlavine::search
