// What one request may make the server hold: its head and the lines of a
// chunked body are refused at their bounds as they come, and past their first
// kilobytes only a few requests are read at once.
#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <thread>

#include "core/allocator.h"
#include "core/json_tree_budget.h"
#include "mcp/gated_server.h"
#include "mcp/http_checks.h"
#include "mcp_fixture.h"
#include "support/json_shapes.h"
#include "support/peak_memory.h"

namespace orlavine::mcp {
namespace {

// A head the bounds take whole, or refuse at the byte that passes one.
struct HeadCase {
  const char* name;
  std::string bytes;
  bool fields_only;
  int status;              // 0: taken whole
  std::size_t refused_at;  // the byte, counted from 1, that passed the bound
};

TEST(HeadBounds, TakeAHeadUpToEachBoundAndRefuseTheByteThatPassesIt) {
  const std::string request_line = "GET /mcp HTTP/1.1\r\n";
  const auto header = [](std::size_t length_with_end) {
    return "X-A: " + std::string(length_with_end - 7, 'a') + "\r\n";
  };
  const auto lines = [](std::size_t n, std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += line;
    return out;
  };
  const std::string long_target = "GET /" + std::string(MAX_HEAD_LINE_BYTES - 16, 'a') + " HTTP/1.1\r\n";
  ASSERT_EQ(long_target.size(), MAX_HEAD_LINE_BYTES);
  // Seven lines of the longest and one more fill the head to its last byte.
  const std::string full = request_line + lines(7, header(MAX_HEAD_LINE_BYTES)) +
                           header(MAX_HEAD_BYTES - request_line.size() - 7 * MAX_HEAD_LINE_BYTES - 2);
  const HeadCase cases[] = {
      {"a request line of the longest", long_target + "\r\n", false, 0, 0},
      {"a request line one byte longer", "GET /a" + long_target.substr(5), false, 414, MAX_HEAD_LINE_BYTES + 1},
      {"a header line of the longest", request_line + header(MAX_HEAD_LINE_BYTES) + "\r\n", false, 0, 0},
      {"a header line one byte longer", request_line + header(MAX_HEAD_LINE_BYTES + 1) + "\r\n", false, 431,
       request_line.size() + MAX_HEAD_LINE_BYTES + 1},
      {"a hundred header lines", request_line + lines(MAX_HEADER_LINES, "a:b\r\n") + "\r\n", false, 0, 0},
      {"a hundred and one", request_line + lines(MAX_HEADER_LINES + 1, "a:b\r\n") + "\r\n", false, 431,
       request_line.size() + (MAX_HEADER_LINES + 1) * 5},
      // The library splits lines at a bare line feed too, and reads on.
      {"a hundred and one ended by bare line feeds", request_line + lines(MAX_HEADER_LINES + 1, "a:b\n") + "\r\n",
       false, 431, request_line.size() + (MAX_HEADER_LINES + 1) * 4},
      {"an empty line ended by a bare line feed ends nothing",
       request_line + lines(MAX_HEADER_LINES, "\n") + "\r\n", false, 0, 0},
      {"a head of the longest", full + "\r\n", false, 0, 0},
      {"a head one byte longer", full + "a\r\n", false, 431, MAX_HEAD_BYTES + 1},
      {"no trailer", "\r\n", true, 0, 0},
      {"a hundred trailer lines", lines(MAX_HEADER_LINES, "a:b\r\n") + "\r\n", true, 0, 0},
      {"a hundred and one", lines(MAX_HEADER_LINES + 1, "a:b\r\n") + "\r\n", true, 431,
       (MAX_HEADER_LINES + 1) * 5},
      {"a trailer line one byte past the longest", header(MAX_HEAD_LINE_BYTES + 1) + "\r\n", true, 431,
       MAX_HEAD_LINE_BYTES + 1},
  };
  for (const HeadCase& c : cases) {
    HeadBounds bounds(c.fields_only);
    std::optional<Refusal> refused;
    for (const char byte : c.bytes) {
      if ((refused = bounds.take(byte)) || bounds.ended()) break;
    }
    if (c.status == 0) {
      EXPECT_FALSE(refused) << c.name << ": " << refused->text;
      EXPECT_TRUE(bounds.ended()) << c.name;
      EXPECT_EQ(bounds.bytes(), c.bytes.size()) << c.name;
      continue;
    }
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(refused->status, c.status) << c.name;
    EXPECT_EQ(bounds.bytes(), c.refused_at) << c.name;
  }
}

class RequestBoundsTest : public McpServerTest {
 protected:
  std::string post_head(std::string_view more) const {
    return fmt::format("POST /mcp HTTP/1.1\r\n{}Accept: {}\r\nContent-Type: application/json\r\n{}", host(),
                       kBothAccepted, more);
  }
};

// Each shape of request the HTTP library would read until a line feed that
// never comes, or keep line by line without end, is answered as soon as it
// passes its bound, while the client is still sending, and the connection
// ends; what the server holds meanwhile stays a few kilobytes.
TEST_F(RequestBoundsTest, HeadsAndChunkLinesPastTheirBoundsAreAnsweredAtOnceWithoutSwellingTheServer) {
  // Enough to pass every bound, and where memory is measured, enough to show
  // what reading it whole would cost.
  constexpr std::size_t kSent = testing::kResidentMemoryCounts ? 6u << 20 : 256u << 10;
  const auto repeat = [&](std::string_view what) {
    std::string out;
    out.reserve(kSent + what.size());
    while (out.size() < kSent) out += what;
    return out;
  };
  const std::string chunked = post_head("Transfer-Encoding: chunked\r\n\r\n");
  const std::string too_long = fmt::format("a header line exceeds {} bytes", MAX_HEAD_LINE_BYTES);
  const std::string chunk_line = fmt::format("Bad Request: a chunk line exceeds {} bytes", MAX_HEAD_LINE_BYTES);
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"a header line that never ends", [&] { return post_head("X-Long: ") + repeat("a"); }, 431,
       "Request Header Fields Too Large: " + too_long},
      {"short header lines without end", [&] { return post_head("") + repeat("a:b\r\n"); }, 431,
       fmt::format("Request Header Fields Too Large: more than {} header lines", MAX_HEADER_LINES)},
      {"a request line that never ends", [&] { return "GET /mcp?" + repeat("a=b&"); }, 414,
       fmt::format("URI Too Long: the request line exceeds {} bytes", MAX_HEAD_LINE_BYTES)},
      {"a chunk size with an extension that never ends", [&] { return chunked + "1;" + repeat("a"); }, 400,
       chunk_line},
      {"a line after a chunk's data instead of its end", [&] { return chunked + "1\r\nxx" + repeat("z"); }, 400,
       chunk_line},
      {"a trailer line that never ends", [&] { return chunked + "0\r\nX-Long: " + repeat("a"); }, 431,
       "Request Header Fields Too Large: " + too_long},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.bytes();
    testing::RawConnection connection(port_);
    std::string raw;
    const long kb = testing::peak_growth_kb([&] {
      connection.send(bytes);  // and the line or the head goes on: no end is sent
      raw = connection.read_until(c.text, std::chrono::seconds(10));
    });
    const auto r = testing::parse_response(raw);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.text) << c.name;
    EXPECT_EQ(r.header("connection"), "close") << c.name;
    if (testing::kResidentMemoryCounts && kb >= 0) {
      EXPECT_LT(kb, 3 * 1024) << c.name << ": " << kb << " kB";
    }
  }
  // The server goes on serving.
  const std::string session = initialize();
  EXPECT_EQ(call_tool(session, "list_meeting_folders", "")["result"]["isError"], false);
}

// Requests past their first kilobytes are read only a few at a time: the
// others wait, unread, for one of them to be answered, and every one is
// answered in the end. What they make the server hold together stays within
// the bodies being read and a couple of their trees.
TEST_F(RequestBoundsTest, LargeRequestsAreReadAFewAtATimeAndEachIsAnswered) {
  return_large_blocks_to_the_system();  // as the program does at its start
  // A first request sets up what the HTTP library makes on first use (which
  // the thread checker reports when many connections make it at once).
  (void)initialize();
  constexpr std::size_t kClients = LARGE_REQUESTS_AT_ONCE + 4;
  constexpr std::size_t kBody = testing::kResidentMemoryCounts ? 2u << 20 : 4 * SMALL_REQUEST_BYTES;
  // An initialize whose parameters carry empty strings, one in every eight
  // bytes: a body whose tree is as large as the bound on trees lets it be.
  const std::string prefix =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"t","version":"1"},"padding":)";
  const std::string body = prefix + testing::json_empty_strings(kBody - prefix.size() - 2) + "}}";
  const std::string request = post_head(fmt::format("Content-Length: {}\r\n\r\n", body.size())) + body;
  std::vector<std::unique_ptr<testing::RawConnection>> connections;
  for (std::size_t i = 0; i < kClients; ++i) connections.push_back(std::make_unique<testing::RawConnection>(port_));
  std::latch go(1);
  std::vector<testing::RawResponse> answers(kClients);
  const long kb = testing::peak_growth_kb([&] {
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        testing::RawConnection& c = *connections[i];
        c.send(std::string_view(request).substr(0, request.size() - 1));
        go.wait();
        c.send(std::string_view(request).substr(request.size() - 1));
        answers[i] = testing::parse_response(c.read_until("\r\n0\r\n\r\n"));
      });
    }
    EXPECT_TRUE(eventually([&] { return server_->requests_waiting_to_be_read() == kClients - LARGE_REQUESTS_AT_ONCE; }))
        << server_->requests_waiting_to_be_read();
    go.count_down();
    for (auto& t : clients) t.join();
  });
  for (std::size_t i = 0; i < kClients; ++i) {
    EXPECT_EQ(answers[i].status, 200) << i;
    EXPECT_FALSE(answers[i].header("mcp-session-id").empty()) << i;
  }
  EXPECT_EQ(server_->requests_waiting_to_be_read(), 0u);
  if (testing::kResidentMemoryCounts && kb >= 0) {
    const std::size_t held = LARGE_REQUESTS_AT_ONCE * kBody + LARGE_TREES_AT_ONCE * json_tree_budget(kBody) + (8u << 20);
    EXPECT_LT(static_cast<std::size_t>(kb) * 1024, held) << kb << " kB";
  }
}

// A body as dense as the bound on trees lets it be costs the server no more
// than the bound on its tree, its own bytes included: no copy of the tree, and
// no list of all its values while it is let go.
TEST_F(RequestBoundsTest, ADenseBodyCostsNoMoreThanTheBoundOnItsTree) {
  if (!testing::kResidentMemoryCounts) GTEST_SKIP() << "a sanitizer's allocator: resident memory is not ours";
  return_large_blocks_to_the_system();  // as the program does at its start
  const std::string prefix =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"t","version":"1"},"padding":)";
  const std::string body = prefix + testing::json_empty_strings(MAX_BODY_BYTES - prefix.size() - 2) + "}}";
  ASSERT_LE(body.size(), MAX_BODY_BYTES);
  const std::string request = post_head(fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size())) + body;
  testing::RawResponse answer;
  const long kb = testing::peak_growth_kb([&] { answer = testing::raw_request(port_, request); });
  EXPECT_EQ(answer.status, 200);
  if (kb < 0) GTEST_SKIP() << "the peak of a process cannot be reset here";
  EXPECT_LE(static_cast<std::size_t>(kb) * 1024, json_tree_budget(body.size())) << kb << " kB";
}

}  // namespace
}  // namespace orlavine::mcp
