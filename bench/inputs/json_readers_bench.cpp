// The peak memory of every reader of outside JSON, on texts of 32 MiB in the
// shapes that cost a reader the most while every reader takes them, beside
// what the README promises: at most ten times the text beyond the first
// mebibyte. Each reading runs in a fresh process that made the text first;
// the figure is how far its resident memory rose above that while reading
// (tests/support/peak_memory.h). Then the assistant server's path: the
// largest request bodies it takes, one and sixteen at once, against what the
// bound lets a body and its tree cost.
//
//   json_readers_bench                 every shape, every reader of it
//   ORLAVINE_BENCH_SCALE=0.25 ...      texts four times smaller

#include <fmt/core.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "mcp/gated_server.h"
#include "mcp/http_checks.h"
#include "mcp/mcp_raw_http.h"
#include "mcp/server.h"
#include "mcp/server_child.h"
#include "session/package.h"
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
using orlavine::testing::RawConnection;

double scale() {
  const char* env = std::getenv("ORLAVINE_BENCH_SCALE");
  return env != nullptr ? std::max(0.001, std::atof(env)) : 1.0;
}

// One way the program reads outside JSON; the answer names what it made of the
// text. One that reads a file reads the text from kPackageFile, written first,
// and holds it besides its values: the text's own bytes are no part of what
// the bound prices.
struct Reader {
  const char* name;
  std::function<std::string(const std::string&)> read;
  bool from_file = false;
};

const std::filesystem::path kPackageFile = std::filesystem::temp_directory_path() / "orlavine-json-readers-bench.orla";

// The text as the members of a package: the record, and the text as its segments.
std::string as_package(std::string text) {
  return R"({"magic":"orlavine.meeting","version":1,"record":{"id":"x","title":"Importada","state":"done",)"
         R"("started_at":1700000000.0},"segments":)" +
         std::move(text) + "}";
}

std::string package_reader(const std::string&) {
  auto package = session::read_meeting_package(kPackageFile);
  std::string answer = package ? "read" : package.error().full_text().substr(0, 40);
  keep_until_exit(std::move(package));
  return answer;
}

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

// The server's path: `clients` connections at once each POST an initialize
// whose parameters carry empty strings, `width` bytes each, to a body of
// `body_bytes`; each reads its answer. How far the server's resident memory
// rose at its peak, in MiB, and how many were answered.
std::pair<double, int> server_path(bench::ServerChild& server, std::size_t body_bytes, std::size_t width,
                                   int clients) {
  const std::string prefix =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"},"padding":)";
  const std::string body =
      prefix + json_padded_items(body_bytes - prefix.size() - 2, R"("")", width) + "}}";
  const std::string request = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: application/json, text/event-stream\r\n"
      "Content-Type: application/json\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
      server.port(), body.size(), body);
  server.reset_peak();
  std::atomic<int> answered = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      RawConnection c(server.port());
      c.send(request);
      if (parse_response(c.read_all()).status == 200) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  return {static_cast<double>(server.peak_rise_kb()) / 1024, answered.load()};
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
      // The issue's: 2,097,153 empty objects padded to ten bytes, in 20 MiB.
      {"empty objects every 10 bytes", [](std::size_t n) { return json_padded_items(n * 5 / 8 + 16, "{}", 10, true); },
       {tree, value, lenient}},
      {"one-member objects, grown", [](std::size_t n) { return json_padded_items(n, R"({"abcd":0})", 18, true); },
       {tree, value, lenient}},
      {"members of [], 13 bytes", [](std::size_t n) { return json_members_of(n, "[]", 13); }, {tree, value, lenient}},
      {"members of [], 14 bytes", [](std::size_t n) { return json_members_of(n, "[]", 14); }, {tree, value, lenient}},
      {"dense members, 1 MiB blanks",
       [](std::size_t n) { return json_members_of(n / 2, "0", 9, (std::size_t{1} << 20) + 1); },
       {tree, value, lenient}},
      {"package of empty objects", [](std::size_t n) { return as_package(json_empty_objects(n - 1024, true)); },
       {{"package reader", package_reader, true}}},
      {"package of 1-word segments", [](std::size_t n) { return as_package(json_segments(n - 1024)); },
       {{"package reader", package_reader, true}}},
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
            std::string text = shape.make(bytes);
            if (reader.from_file) std::ofstream(kPackageFile, std::ios::binary) << text;
            return text;
          },
          [&](const std::string& text) { return reader.read(text); });
      const long kb = reading.kb;
      const std::string& answer = reading.answer;
      const double mib = static_cast<double>(length) / (1 << 20);
      // A reader of a file holds the text as well as its values.
      const double peak = static_cast<double>(kb) / 1024.0 - (reader.from_file ? mib : 0.0);
      const double promise = static_cast<double>(json_tree_budget(length)) / (1 << 20);
      const bool within = kb >= 0 && peak <= promise;
      over += within ? 0 : 1;
      fmt::print("{:<30} {:<15} {:>7.1f} {:>9.1f} {:>9.1f} {:>6.1f}  {}{}\n", shape.name, reader.name, mib, peak,
                 promise, peak / mib, answer, within ? "" : "  OVER THE PROMISE");
    }
  }
  fmt::print("{} readings over the promise\n", over);

  // The assistant server, in a child process of its own as the program runs
  // it: the largest body it takes, of empty strings as dense as the bounds let
  // them be, one at a time and many at once. One request holds its body and
  // its tree; many hold at most LARGE_REQUESTS_AT_ONCE bodies and
  // LARGE_TREES_AT_ONCE trees.
  const std::size_t body = mcp::MAX_BODY_BYTES;
  const double one_bound = static_cast<double>(body + json_tree_budget(body)) / (1 << 20);
  const double many_bound = static_cast<double>(mcp::LARGE_REQUESTS_AT_ONCE * body +
                                                mcp::LARGE_TREES_AT_ONCE * json_tree_budget(body)) /
                            (1 << 20);
  fmt::print("\nthe assistant server's path: initialize bodies of {:.1f} MiB of empty strings\n",
             static_cast<double>(body) / (1 << 20));
  fmt::print("{:<46} {:>9} {:>9}  {}\n", "requests", "peak MiB", "bound", "answered");
  struct Load {
    const char* name;
    std::size_t width;
    int clients;
    double bound;
  };
  for (const Load& load : {Load{"one, a string in every 9 bytes (466,016)", 9, 1, one_bound},
                           Load{"one, a string in every 8 bytes", 8, 1, one_bound},
                           Load{"sixteen at once, every 9 bytes", 9, 16, many_bound}}) {
    bench::ServerChild server;  // a fresh one: what an earlier load left in its heaps hides nothing
    (void)server_path(server, 1024, load.width, load.clients);  // what any first requests cost
    const auto [peak, answered] = server_path(server, body, load.width, load.clients);
    const bool within = peak <= load.bound;
    over += within ? 0 : 1;
    fmt::print("{:<46} {:>9.1f} {:>9.1f}  {}/{}{}\n", load.name, peak, load.bound, answered, load.clients,
               within ? "" : "  OVER THE BOUND");
  }
  return over == 0 ? 0 : 1;
}
