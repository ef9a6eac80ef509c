// The assistant server asks its peer gate about every connection before it
// reads a byte of it: a refused one is closed unanswered, an admitted one is
// served as usual.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <mutex>

#include "core/fs.h"
#include "mcp/server.h"
#include "mcp_raw_http.h"
#include "support/other_user.h"

namespace orlavine::mcp {
namespace {

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

std::string initialize_request(uint16_t port) {
  return fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: application/json, text/event-stream\r\n"
      "Content-Type: application/json\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
      port, kInitialize.size(), kInitialize);
}

uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

TEST(McpPeerGate, ARefusedConnectionIsClosedBeforeItsRequestIsReadAndAnAdmittedOneIsServed) {
  struct Asked {
    uint16_t peer_port = 0;
    std::string waiting;  // what the socket held, unread, when the gate was asked
  };
  std::mutex mutex;
  std::vector<Asked> asked;
  bool admit = false;
  McpContext context;
  context.config = std::make_shared<config::Config>();
  context.peer_gate = [&](int fd) {
    Asked a;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    a.peer_port = ntohs(peer.sin_port);
    // The client sends its whole request at once; the gate waits for it to
    // arrive and looks without taking it.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 10'000);
    a.waiting.resize(4096);
    const ssize_t n = ::recv(fd, a.waiting.data(), a.waiting.size(), MSG_PEEK | MSG_DONTWAIT);
    a.waiting.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::lock_guard lock(mutex);
    asked.push_back(a);
    return admit;
  };
  auto status = std::make_shared<McpStatusCell>(McpStatus{true, false, mcp_url(0), std::nullopt});
  auto server = run_mcp_server(0, status, std::move(context));
  ASSERT_NE(server, nullptr);
  const std::string request = initialize_request(server->port());

  Fd refused(testing::connect_loopback(server->port()));
  ASSERT_GE(refused.get(), 0);
  ASSERT_EQ(::send(refused.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char byte = 0;
  const ssize_t n = ::recv(refused.get(), &byte, 1, 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "the refused connection got an answer or stayed open";
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].peer_port, local_port(refused.get()));
    EXPECT_EQ(asked[0].waiting, request);
    admit = true;
  }
  EXPECT_EQ(testing::raw_request(server->port(), request).status, 200);
  EXPECT_EQ(server->session_count(), 1u);
}

}  // namespace
}  // namespace orlavine::mcp
