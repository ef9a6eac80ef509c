// The peak memory of every reader of outside JSON, on texts of 32 MiB in the
// shapes that cost a reader the most while every reader takes them, beside
// what the README promises: at most ten times the text beyond the first
// mebibyte. Each reading runs in a fresh process that made the text first;
// the figure is how far its resident memory rose above that while reading
// (tests/support/peak_memory.h).
//
//   json_readers_bench                 every shape, every reader of it
//   ORLAVINE_BENCH_SCALE=0.25 ...      texts four times smaller

#include <fmt/core.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/json_tree_budget.h"
#include "support/json_shapes.h"
#include "support/peak_memory.h"
#include "sync/protocol.h"
#include "sync/pull_reader.h"
#include "sync/sync_state.h"

namespace {

using namespace orlavine;
using namespace orlavine::testing;

double scale() {
  const char* env = std::getenv("ORLAVINE_BENCH_SCALE");
  return env != nullptr ? std::max(0.001, std::atof(env)) : 1.0;
}

// One way the program reads outside JSON; the answer names what it made of the text.
struct Reader {
  const char* name;
  std::function<std::string(const std::string&)> read;
};

// "read", or why not; what was read is kept, so that the peak is the
// reading's with what it read held (freeing it is no part of reading).
template <typename T>
std::string held(Result<T> read) {
  std::string answer = read ? "read" : read.error().full_text().substr(0, 40);
  keep_until_exit(std::move(read));
  return answer;
}

std::string strict_tree(const std::string& text) { return held(parse_json_document(text)); }

std::string strict_value(const std::string& text) { return held(parse_json(text)); }

std::string nlohmann_value(const std::string& text) {
  Json value = parse_json_text(text, false);
  std::string answer = value.is_discarded() ? "refused" : "read";
  keep_until_exit(std::move(value));
  return answer;
}

std::string item_by_item(const std::string& text) {
  std::size_t items = 0;
  const Status read = for_each_json_item(text, {}, [&](const JsonNode&) -> Status {
    ++items;
    return Ok();
  });
  return read ? fmt::format("{} items", items) : read.error().full_text().substr(0, 40);
}

// A pull reply as the sync reads it: each item as it arrives, its segments aside.
std::string pull_streamed(const std::string& text) {
  sync::PulledSegments segments;
  std::size_t items = 0;
  sync::PullReplyReader reader(0, sync::PULL_REPLY_BOUND, [&](sync::PulledElement&& element) {
    if (element.text && sync::read_pulled_item(*element.text, segments)) ++items;
    return true;
  });
  for (std::size_t at = 0; at < text.size(); at += 64 * 1024) {
    if (!reader.feed(std::string_view(text).substr(at, 64 * 1024))) break;
  }
  auto reply = reader.finish();
  std::string answer =
      reply ? fmt::format("{} items, {} segments", items, segments.count) : reply.error().full_text().substr(0, 40);
  keep_until_exit(std::move(segments));
  return answer;
}

std::string sync_state(const std::string& text) {
  auto state = sync::parse_sync_state(text);
  std::string answer = state ? fmt::format("{} meetings", state->meetings.size()) : "refused";
  keep_until_exit(std::move(state));
  return answer;
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> make;
  std::vector<Reader> readers;
};

}  // namespace

int main() {
  const std::size_t bytes = static_cast<std::size_t>(32.0 * (1 << 20) * scale());
  const Reader tree{"strict tree", strict_tree};
  const Reader value{"strict to Json", strict_value};
  const Reader lenient{"nlohmann", nlohmann_value};
  const Reader items{"item by item", item_by_item};
  const std::vector<Shape> shapes = {
      {"array of numbers", json_numbers, {tree, value, lenient, items}},
      {"object of short members", json_short_members, {tree, value, lenient}},
      {"nested arrays", [](std::size_t n) { return json_nested_arrays(n); }, {tree, value, lenient, items}},
      {"arrays 100 deep", [](std::size_t n) { return json_nested_arrays(n, 100); }, {tree, value, lenient, items}},
      {"short strings", json_short_strings, {tree, value, lenient, items}},
      {"one-word segments", json_segments, {tree, value, lenient, items}},
      {"service reply (push results)", json_push_reply, {value, lenient}},
      {"pull reply, 2 MiB meetings", [](std::size_t n) { return json_pull_reply(n); }, {{"pull, streamed", pull_streamed}, value}},
      {"sync.json", json_sync_state, {{"sync state", sync_state}, tree}},
      {"empty strings", [](std::size_t n) { return json_empty_strings(n); }, {tree, value, lenient, items}},
      {"empty strings, just grown", [](std::size_t n) { return json_empty_strings(n, true); }, {tree, value, lenient}},
      {"empty arrays", [](std::size_t n) { return json_empty_arrays(n); }, {tree, value, lenient, items}},
      {"empty arrays, just grown", [](std::size_t n) { return json_empty_arrays(n, true); }, {tree, value, lenient}},
      {"empty objects", [](std::size_t n) { return json_empty_objects(n); }, {tree, value, lenient, items}},
      {"empty objects, just grown", [](std::size_t n) { return json_empty_objects(n, true); }, {tree, value, lenient}},
  };
  fmt::print("{:<30} {:<15} {:>7} {:>9} {:>9} {:>6}  {}\n", "shape", "reader", "MiB", "peak MiB", "promise", "x text",
             "answer");
  int over = 0;
  for (const Shape& shape : shapes) {
    for (const Reader& reader : shape.readers) {
      const std::size_t length = shape.make(bytes).size();
      const PeakReading reading = peak_growth_apart(
          [&] {
            return_large_blocks_to_the_system();  // as the program starts
            return shape.make(bytes);
          },
          [&](const std::string& text) { return reader.read(text); });
      const long kb = reading.kb;
      const std::string& answer = reading.answer;
      const double mib = static_cast<double>(length) / (1 << 20);
      const double peak = static_cast<double>(kb) / 1024.0;
      const double promise = static_cast<double>(json_tree_budget(length)) / (1 << 20);
      const bool within = kb >= 0 && peak <= promise;
      over += within ? 0 : 1;
      fmt::print("{:<30} {:<15} {:>7.1f} {:>9.1f} {:>9.1f} {:>6.1f}  {}{}\n", shape.name, reader.name, mib, peak,
                 promise, peak / mib, answer, within ? "" : "  OVER THE PROMISE");
    }
  }
  fmt::print("{} readings over the promise\n", over);
  return 0;
}
