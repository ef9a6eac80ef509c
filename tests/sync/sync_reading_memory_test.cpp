// What the sync's readers of the service's replies and of sync.json cost:
// at most ten times the text beyond the first mebibyte, as for every reader
// of outside JSON.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json.h"
#include "core/json_read.h"
#include "core/json_tree_budget.h"
#include "support/json_shapes.h"
#include "support/peak_memory.h"
#include "sync/protocol.h"
#include "sync/pull_reader.h"
#include "sync/sync_state.h"

namespace orlavine::sync {
namespace {

// Reads generated texts of about 4 MiB and compares the growth of the process's peak memory with
// the budget for each text's length. Every case pairs a function that makes the text with one that
// reads it and returns a short answer, which shows whether anything was read. Parsed results go to
// keep_until_exit, so they are not freed when the reader returns.
constexpr std::size_t kSize = 4u << 20;

// A pull reply read as the sync reads it: each item as it arrives, its
// segments aside. The number of segments read, or why none were.
std::string read_pull_reply(const std::string& text) {
  PulledSegments segments;
  std::size_t items = 0;
  PullReplyReader reader(0, PULL_REPLY_BOUND, [&](PulledElement&& element) {
    // An element without text, or one that cannot be read, is left out of the count but does not
    // stop the reading.
    if (element.text && read_pulled_item(*element.text, segments)) ++items;
    return true;
  });
  // Feeds pieces of 64 KiB, about 64 for a 4 MiB text; substr shortens the last one. If feed
  // returns false the loop ends early, and finish() still decides the answer.
  for (std::size_t at = 0; at < text.size(); at += 64 * 1024) {
    if (!reader.feed(std::string_view(text).substr(at, 64 * 1024))) break;
  }
  auto reply = reader.finish();
  if (!reply) return reply.error().full_text();
  // The count is read before segments is moved from.
  const std::string answer = std::to_string(items) + " items, " + std::to_string(segments.count) + " segments";
  orlavine::testing::keep_until_exit(std::move(segments));
  return answer;
}

TEST(SyncReadingMemory, RepliesAndTheStateFileAreReadWithinTenTimesTheirLength) {
  if (!orlavine::testing::kResidentMemoryCounts) GTEST_SKIP() << "a sanitizer's allocator: resident memory is not ours";
  struct Case {
    const char* name;
    std::function<std::string()> make;
    std::function<std::string(const std::string&)> read;
  };
  const Case cases[] = {
      {"a service reply of many results", [] { return orlavine::testing::json_push_reply(kSize); },
       [](const std::string& t) {
         auto value = parse_json(t);
         if (!value) return value.error().full_text();
         const std::string answer = std::to_string((*value)["items"].size()) + " results";
         orlavine::testing::keep_until_exit(std::move(value));
         return answer;
       }},
      {"a pull reply of long meetings", [] { return orlavine::testing::json_pull_reply(kSize); }, read_pull_reply},
      {"a pull reply read whole", [] { return orlavine::testing::json_pull_reply(kSize); },
       [](const std::string& t) {
         auto value = parse_json(t);
         const std::string answer = value ? "read" : "refused";
         orlavine::testing::keep_until_exit(std::move(value));
         return answer;
       }},
      {"sync.json of many meetings", [] { return orlavine::testing::json_sync_state(kSize); },
       [](const std::string& t) {
         auto state = parse_sync_state(t);
         const std::string answer = state ? std::to_string(state->meetings.size()) + " meetings" : "refused";
         orlavine::testing::keep_until_exit(std::move(state));
         return answer;
       }},
  };
  for (const Case& c : cases) {
    // The text made here serves only to give its length and is gone before the measurement, which
    // gets the maker itself.
    const std::size_t length = c.make().size();
    const auto reading = orlavine::testing::peak_growth_apart(c.make, c.read);
    if (reading.kb < 0) GTEST_SKIP() << "the peak of a process cannot be reset here";
    // Low memory use proves nothing if nothing was read. "0 items, 0 segments" fails here, while
    // "10 results" passes because its second character is not a space.
    EXPECT_FALSE(reading.answer.starts_with("0 ") || reading.answer == "refused" || reading.answer.empty())
        << c.name << ": " << reading.answer;
    // kb is known not to be negative by now, so the cast keeps its value; times 1024 it is in
    // bytes, like the length given to the budget.
    EXPECT_LE(static_cast<std::size_t>(reading.kb) * 1024, json_tree_budget(length))
        << c.name << ": " << reading.kb << " kB for " << length / 1024 << " kB of text (" << reading.answer << ")";
  }
}

}  // namespace
}  // namespace orlavine::sync
