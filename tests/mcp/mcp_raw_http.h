// A plain-socket HTTP/1.1 client for the transport tests: it sends exactly the
// bytes a test writes (no Host added, any method), and reads answers whole or
// piece by piece for event streams.
#pragma once

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orlavine::testing {

// A stateless `tools/call` of the 2026-07-28 revision as a whole HTTP request to 127.0.0.1:port,
// its connection closed after the answer.
inline std::string stateless_tool_call(uint16_t port, std::string_view tool, std::string_view arguments) {
  const std::string body = fmt::format(
      R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"{}","arguments":{},)"
      R"("_meta":{{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{{}}}}}}}})",
      tool, arguments);
  return fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: application/json, text/event-stream\r\n"
      "Content-Type: application/json\r\nMCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\n"
      "Mcp-Name: {}\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
      port, tool, body.size(), body);
}

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;                            // de-chunked

  std::string header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawConnection {
 public:
  explicit RawConnection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close early (a refused body); the answer is still read
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until `needle` is in what was received (or the peer closes, or the
  // generous limit passes); returns everything received so far.
  const std::string& read_until(std::string_view needle, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received_.find(needle) == std::string::npos && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return received_;
  }
  const std::string& read_all() { return read_until(std::string_view("\x01\x02never\x03")); }
  // Stops sending, as a client whose request body ends early: the server
  // reads the end of the stream where the rest should be.
  void stop_sending() { ::shutdown(fd_, SHUT_WR); }
  // Drops the connection with a reset, as a client that went away abruptly.
  void reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = -1;
    closed_ = true;
  }
  bool closed() const { return closed_; }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

inline RawResponse parse_response(const std::string& raw) {
  RawResponse r;
  const auto head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  std::size_t pos = head.find("\r\n");
  r.status = std::stoi(head.substr(9, 3));
  while (pos != std::string::npos && pos < head.size()) {
    const std::size_t next = head.find("\r\n", pos + 2);
    const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers[name] = value;
    }
    pos = next;
  }
  std::string body = head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
  if (r.header("transfer-encoding") == "chunked") {
    std::string out;
    std::size_t p = 0;
    while (p < body.size()) {
      const auto eol = body.find("\r\n", p);
      if (eol == std::string::npos) break;
      const std::size_t size = std::stoul(body.substr(p, eol - p), nullptr, 16);
      if (size == 0) break;
      out += body.substr(eol + 2, size);
      p = eol + 2 + size + 2;
    }
    body = out;
  }
  r.body = body;
  return r;
}

// One request on its own connection, read to the end.
inline RawResponse raw_request(uint16_t port, const std::string& request) {
  RawConnection c(port);
  c.send(request);
  return parse_response(c.read_all());
}

}  // namespace orlavine::testing
