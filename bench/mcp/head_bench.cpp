// What a request head or a chunked body's lines that never end cost the
// assistant server, at the volumes that swelled it: one connection sends up
// to hundreds of mebibytes of one shape (a header line, short header lines, a
// request line, a chunk size's extension, a trailer line), and many
// connections send heads at the bound at once. Printed for each: the answer,
// how much the client got to send before the server ended the connection,
// how long the answer took, and how far the server's resident memory rose at
// its peak (the server runs in a child process of its own).
//
//   mcp_head_bench [MiB]      the most one connection sends (512 by default)
#include <fmt/core.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mcp/gated_server.h"
#include "mcp/http_checks.h"
#include "mcp/server_child.h"

namespace {

using namespace orlavine;
using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// Sends `head`, then `piece` again and again up to `most` bytes in all, while
// the server takes them; reading what it answers meanwhile. The bytes sent,
// and the answer's first line and body.
struct Sent {
  std::size_t bytes = 0;
  std::string answer;
  double answer_ms = -1;
};

Sent send_shape(uint16_t port, const std::string& head, const std::string& piece, std::size_t most) {
  const int fd = connect_to(port);
  Sent sent;
  std::string block;
  while (block.size() < (1u << 20)) block += piece;
  const auto t0 = Steady::now();
  std::string_view pending = head;
  bool server_done = false;
  while (sent.bytes < most && !server_done) {
    if (pending.empty()) pending = block;
    pollfd p[1] = {{fd, POLLIN | POLLOUT, 0}};
    if (::poll(p, 1, 10'000) <= 0) break;
    if (p[0].revents & POLLIN) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (sent.answer.empty()) sent.answer_ms = ms_since(t0);
      sent.answer.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (p[0].revents & (POLLERR | POLLHUP)) break;
    const ssize_t n = ::send(fd, pending.data(), std::min(pending.size(), most - sent.bytes), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      server_done = errno != EAGAIN;
      continue;
    }
    sent.bytes += static_cast<std::size_t>(n);
    pending.remove_prefix(static_cast<std::size_t>(n));
  }
  // What the server answered, if it did not before.
  for (pollfd p{fd, POLLIN, 0}; sent.answer.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 2000) > 0;) {
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    if (sent.answer.empty()) sent.answer_ms = ms_since(t0);
    sent.answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return sent;
}

std::string answer_line(const std::string& answer) {
  if (answer.empty()) return "no answer";
  const std::string status = answer.substr(9, 3);
  const auto body = answer.find("\r\n\r\n");
  return status + " " + (body == std::string::npos ? std::string() : answer.substr(body + 4, 70));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t most = (argc > 1 ? std::max(1, std::atoi(argv[1])) : 512) * std::size_t{1 << 20};
  bench::ServerChild server;
  const uint16_t port = server.port();
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
  const std::string post = "POST /mcp HTTP/1.1\r\n" + host +
                           "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  struct Shape {
    const char* name;
    std::string head;
    std::string piece;
  };
  const Shape shapes[] = {
      {"a header line that never ends", post + "X-Long: ", "a"},
      {"short header lines without end", post, "a:b\r\n"},
      {"a request line that never ends", "GET /mcp?", "a"},
      {"a request line of query parameters", "GET /mcp?", "a=b&"},
      {"a chunk size's extension", chunked + "1;", "a"},
      {"a trailer line", chunked + "0\r\nX-Long: ", "a"},
  };
  fmt::print("assistant server, one connection sending up to {} MiB of each shape\n", most >> 20);
  fmt::print("bounds: a line {} bytes, {} header lines, a head {} bytes; {} requests past {} KiB read at once\n\n",
             mcp::MAX_HEAD_LINE_BYTES, mcp::MAX_HEADER_LINES, mcp::MAX_HEAD_BYTES, mcp::LARGE_REQUESTS_AT_ONCE,
             mcp::SMALL_REQUEST_BYTES >> 10);
  fmt::print("{:<36} {:>10} {:>10} {:>13}  {}\n", "shape", "sent MiB", "answer ms", "peak rise MiB", "answer");
  for (const Shape& shape : shapes) {
    server.reset_peak();
    const Sent sent = send_shape(port, shape.head, shape.piece, most);
    fmt::print("{:<36} {:>10.1f} {:>10.1f} {:>13.1f}  {}\n", shape.name, static_cast<double>(sent.bytes) / (1 << 20),
               sent.answer_ms, static_cast<double>(server.peak_rise_kb()) / 1024, answer_line(sent.answer));
  }

  // Many heads at the bound at once, none of them ended.
  constexpr int kConnections = 300;
  std::string head = post;
  while (head.size() + 6000 < mcp::MAX_HEAD_BYTES - 100) head += "X-Pad: " + std::string(5990, 'a') + "\r\n";
  server.reset_peak();
  const long before = server.resident_kb();
  std::vector<int> open;
  for (int i = 0; i < kConnections; ++i) {
    open.push_back(connect_to(port));
    std::string_view rest = head;
    while (!rest.empty()) {
      const ssize_t n = ::send(open.back(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The server reads what it will of them.
  for (long last = -1, now = server.resident_kb(); now != last; last = now, now = server.resident_kb()) {
    ::usleep(200'000);
  }
  fmt::print("\n{} connections each sending a head of {} KiB, none ended: peak rise {:.1f} MiB, resident {:.1f} MiB "
             "above where it was\n",
             kConnections, head.size() >> 10, static_cast<double>(server.peak_rise_kb()) / 1024,
             static_cast<double>(server.resident_kb() - before) / 1024);
  for (const int fd : open) ::close(fd);
  return 0;
}
