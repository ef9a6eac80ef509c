#include <gtest/gtest.h>
#include <fmt/format.h>

#include "mcp_fixture.h"

namespace orlavine::mcp {
namespace {

// One HTTP/1.1 request that leaves the connection open.
std::string keep_alive_post(uint16_t port, std::string_view session, std::string_view body) {
  return fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: {}\r\nContent-Type: application/json\r\n"
      "Mcp-Session-Id: {}\r\nContent-Length: {}\r\n\r\n{}",
      port, kBothAccepted, session, body.size(), body);
}

// A client keeps one connection for a whole session: the server must not
// close it after a handful of requests. Each reply's event is written whole,
// in one chunk.
TEST_F(McpServerTest, OneConnectionServesManyCallsEachReplyInOneChunk) {
  const std::string session = initialize();
  testing::RawConnection c(port_);
  std::size_t seen = 0;
  for (int id = 1; id <= 12; ++id) {
    c.send(keep_alive_post(port_, session, fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", id)));
    const std::string& got = c.read_until(fmt::format("\"id\":{},\"result\":{{}}}}\n\n\r\n0\r\n\r\n", id));
    ASSERT_FALSE(c.closed()) << "closed after " << id - 1 << " requests";
    const std::string reply = got.substr(seen);
    seen = got.size();
    const auto response = testing::parse_response(reply);
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.header("connection"), "close") << id;
    // The reply's event, whole, in one chunk of the body.
    const std::string message = fmt::format("event: message\ndata: {{\"jsonrpc\":\"2.0\",\"id\":{},\"result\":{{}}}}\n\n", id);
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    bool whole = false;
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t eol = body.find("\r\n", at);
      const std::size_t size = std::stoul(body.substr(at, eol - at), nullptr, 16);
      const std::string chunk = body.substr(eol + 2, size);
      if (chunk.size() >= message.size() && chunk.compare(chunk.size() - message.size(), message.size(), message) == 0 &&
          chunk.starts_with("id: ")) {
        whole = true;
      }
      at = eol + 2 + size + 2;
    }
    EXPECT_TRUE(whole) << body;
  }
}

}  // namespace
}  // namespace orlavine::mcp
