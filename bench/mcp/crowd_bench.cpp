// A crowd in front of the assistant server, then a newcomer: one client holds
// 200 open GET streams (all on its one session), another has opened 1,000
// sessions and left them idle without DELETE, and 200 connections sit silent.
// Printed: how long the crowd took to build, and then a new client's
// initialize and one tool call, each from its own fresh connection.
#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/paths.h"
#include "mcp/mcp_raw_http.h"
#include "mcp/server.h"

namespace {

using namespace orlavine;
using Steady = std::chrono::steady_clock;
using testing::RawConnection;

constexpr int kStreams = 200;
constexpr int kIdleSessions = 1000;
constexpr int kSilentConnections = 200;

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

// Makes a new connection for each request and asks the server to close it after the reply, so the
// timings include connecting. The session header is left out when no session is given, as for
// initialize, which has none yet.
std::string post(uint16_t port, std::string_view body, std::string_view session = {}) {
  std::string head = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: application/json, text/event-stream\r\n"
      "Content-Type: application/json\r\nConnection: close\r\nContent-Length: {}\r\n",
      port, body.size());
  if (!session.empty()) head += fmt::format("Mcp-Session-Id: {}\r\n", session);
  RawConnection c(port);
  // The added line break is the blank line that ends the headers, so it has to follow the optional
  // session header.
  c.send(head + "\r\n" + std::string(body));
  return c.read_all();
}

// Runs the handshake over two connections: the request, whose reply names the session in a header,
// then the notification sent under that id. A status other than 200 ends the whole benchmark, so a
// refused session is never counted as part of the crowd.
std::string initialize(uint16_t port) {
  const auto r = testing::parse_response(post(
      port, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"));
  if (r.status != 200) {
    fmt::print(stderr, "initialize: {} {}\n", r.status, r.body);
    std::exit(1);
  }
  const std::string id = r.header("mcp-session-id");
  post(port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", id);
  return id;
}

}  // namespace

int main() {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char pattern[] = "/tmp/orlavine-crowd-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  // Set before the server starts, so that it works on an empty profile and not on the user's own.
  config::set_profile_dir_override(home);
  auto status =
      std::make_shared<mcp::McpStatusCell>(mcp::McpStatus{true, false, mcp::mcp_url(0), std::nullopt, std::nullopt});
  mcp::McpContext context;
  context.config = std::make_shared<config::Config>();
  auto server = mcp::run_mcp_server(0, status, context);
  if (!server) return 1;
  // The server was started with port 0, so the port to connect to is read back from it.
  const uint16_t port = server->port();

  auto t0 = Steady::now();
  const std::string holder = initialize(port);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < kStreams; ++i) {
    held.push_back(std::make_unique<RawConnection>(port));
    held.back()->send(fmt::format(
        "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: text/event-stream\r\nMcp-Session-Id: {}\r\n\r\n", port,
        holder));
    // Waits for the first event on each stream, so the time covers streams the server has
    // answered, not just requests sent.
    held.back()->read_until("data: \n\n");
  }
  fmt::print("{} GET streams opened on one session: {:.0f} ms\n", kStreams, ms_since(t0));

  t0 = Steady::now();
  // The returned id is dropped, so nothing uses or ends these sessions later.
  for (int i = 0; i < kIdleSessions; ++i) initialize(port);
  fmt::print("{} sessions opened and left idle: {:.0f} ms (open now: {})\n", kIdleSessions, ms_since(t0),
             server->session_count());

  std::vector<std::unique_ptr<RawConnection>> silent;
  // These connect and send no byte; the vector keeps them open while the newcomer is timed.
  for (int i = 0; i < kSilentConnections; ++i) silent.push_back(std::make_unique<RawConnection>(port));
  fmt::print("{} silent connections open\n", kSilentConnections);

  t0 = Steady::now();
  const std::string newcomer = initialize(port);
  fmt::print("new client's initialize (and initialized): {:.1f} ms\n", ms_since(t0));
  t0 = Steady::now();
  const auto called = testing::parse_response(
      post(port, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_meeting_folders"}})", newcomer));
  // A JSON-RPC error can also arrive with status 200, so the body must hold a result for id 2. The
  // search matches exact bytes and thus relies on "result" following the id without spaces.
  const bool answered = called.status == 200 && called.body.find(R"("id":2,"result")") != std::string::npos;
  fmt::print("new client's tools/call: {:.1f} ms ({})\n", ms_since(t0), answered ? "answered" : "NOT answered");

  // Stops the server before its profile folder is deleted; the held and silent connections are
  // still open at this point.
  server.reset();
  std::filesystem::remove_all(home);
  return answered ? 0 : 1;
}
