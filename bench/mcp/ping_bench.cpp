// An MCP `ping` round trip on one kept-alive connection, as a client of a
// session sees it, beside a plain TCP echo round trip of as many bytes on the
// loopback in the same run. The server and the echo each run in a child
// process of their own; their CPU time is read from /proc.
//
//   mcp_ping_bench [pings]     (500 by default; the median of the first 20
//                               after a warm-up is printed too)
#include <fmt/core.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mcp/mcp_raw_http.h"
#include "mcp/server_child.h"

namespace {

using namespace orlavine;
using Steady = std::chrono::steady_clock;
using testing::RawConnection;

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Echoes what each connection sends, on a thread per connection.
uint16_t serve_echo() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0) std::abort();
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  std::thread([listener] {
    for (;;) {
      const int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      std::thread([c] {
        int yes = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;) {
          if (::send(c, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        ::close(c);
      }).detach();
    }
  }).detach();
  return ntohs(addr.sin_port);
}

// A kept-alive client connection that reads each answer to its end.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  ~Client() { ::close(fd_); }
  void send(std::string_view bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) std::abort();
  }
  // Reads until what came since the last call holds `end`, or `bytes` of it came.
  void read_through(std::string_view end, std::size_t bytes = 0) {
    for (;;) {
      if (!end.empty()) {
        if (const auto at = buffer_.find(end); at != std::string::npos) {
          buffer_.erase(0, at + end.size());
          return;
        }
      } else if (buffer_.size() >= bytes) {
        buffer_.erase(0, bytes);
        return;
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) std::abort();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

std::string post(uint16_t port, std::string_view body, std::string_view session, bool close) {
  std::string head = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: application/json, text/event-stream\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n{}",
      port, body.size(), close ? "Connection: close\r\n" : "");
  if (!session.empty()) head += fmt::format("Mcp-Session-Id: {}\r\n", session);
  return head + "\r\n" + std::string(body);
}

}  // namespace

int main(int argc, char** argv) {
  const int pings = argc > 1 ? std::max(40, std::atoi(argv[1])) : 500;
  bench::ServerChild server;
  bench::ServerChild echo_server(serve_echo);
  const uint16_t mcp_port = server.port();
  const uint16_t echo_port = echo_server.port();

  std::string session;
  {
    RawConnection c(mcp_port);
    c.send(post(mcp_port,
                R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
                "", true));
    session = testing::parse_response(c.read_all()).header("mcp-session-id");
  }
  {
    RawConnection c(mcp_port);
    c.send(post(mcp_port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session, true));
    c.read_all();
  }

  // The pings, each request written whole at once, each answer read to its end.
  Client mcp(mcp_port);
  std::vector<double> round_trips;
  std::size_t request_bytes = 0;
  const double mcp_cpu_before = server.cpu_ms();
  for (int i = 0; i < pings + 20; ++i) {
    const std::string request = post(mcp_port, fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", i + 1),
                                     session, false);
    request_bytes = request.size();
    const auto t0 = Steady::now();
    mcp.send(request);
    mcp.read_through("\r\n0\r\n\r\n");
    if (i >= 20) round_trips.push_back(ms_since(t0));
  }
  const double mcp_cpu = server.cpu_ms() - mcp_cpu_before;

  // The same through an HTTP client library, as an assistant's SDK sends it
  // (which disables Nagle's algorithm), and with it on: the library writes
  // the headers and the body apart, so the body then waits for the server's
  // delayed acknowledgement of the headers.
  const auto library_pings = [&](bool nodelay, int count) {
    std::vector<double> trips;
    httplib::Client client("127.0.0.1", mcp_port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(nodelay);
    const httplib::Headers headers = {{"Accept", "application/json, text/event-stream"}, {"Mcp-Session-Id", session}};
    for (int i = 0; i < count + 20; ++i) {
      const auto t0 = Steady::now();
      auto r = client.Post("/mcp", headers, fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", i + 1),
                           "application/json");
      if (!r || r->status != 200) std::abort();
      if (i >= 20) trips.push_back(ms_since(t0));
    }
    return trips;
  };
  const std::vector<double> library_trips = library_pings(true, pings);
  const std::vector<double> nagle_trips = library_pings(false, 20);

  // The anchor: as many bytes out and back on a kept-alive loopback connection.
  Client echo(echo_port);
  std::vector<double> echoes;
  const std::string bytes(request_bytes, 'x');
  const double echo_cpu_before = echo_server.cpu_ms();
  for (int i = 0; i < pings + 20; ++i) {
    const auto t0 = Steady::now();
    echo.send(bytes);
    echo.read_through({}, bytes.size());
    if (i >= 20) echoes.push_back(ms_since(t0));
  }
  const double echo_cpu = echo_server.cpu_ms() - echo_cpu_before;

  const std::vector<double> first20(round_trips.begin(), round_trips.begin() + 20);
  const std::vector<double> echo20(echoes.begin(), echoes.begin() + 20);
  fmt::print("MCP ping on one kept-alive connection ({} bytes a request), beside a TCP echo of as many bytes\n",
             request_bytes);
  fmt::print("  ping, median of 20:      {:.3f} ms   echo, median of 20:  {:.3f} ms   ratio {:.1f}\n", median(first20),
             median(echo20), median(first20) / median(echo20));
  fmt::print("  ping, median of {}:     {:.3f} ms   p90 {:.3f} ms   echo median {:.3f} ms   p90 {:.3f} ms\n", pings,
             median(round_trips), percentile(round_trips, 0.9), median(echoes), percentile(echoes, 0.9));
  const std::vector<double> library20(library_trips.begin(), library_trips.begin() + 20);
  fmt::print("  through an HTTP client library: median of 20 {:.3f} ms, of {} {:.3f} ms, p90 {:.3f} ms\n",
             median(library20), pings, median(library_trips), percentile(library_trips, 0.9));
  fmt::print("  the same with Nagle's algorithm on in the client: median of 20 {:.3f} ms\n", median(nagle_trips));
  fmt::print("  CPU of the server per ping: {:.3f} ms; of the echo per round trip: {:.3f} ms\n",
             mcp_cpu / (pings + 20), echo_cpu / (pings + 20));

  return 0;
}
