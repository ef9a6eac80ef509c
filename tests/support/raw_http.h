// A bare HTTP/1.1 exchange over a TCP connection to 127.0.0.1, for servers
// that close after each answer: what is sent goes out byte for byte, and the
// answer is read until the server closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace orlavine::testing {

class RawClient {
 public:
  // `origin` is "http://127.0.0.1:{port}".
  explicit RawClient(const std::string& origin) {
    const int port = std::atoi(origin.c_str() + origin.rfind(':') + 1);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval wait{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  void send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Up to `limit` bytes, or until the server closes (or 10 s pass without a byte).
  std::string read(size_t limit = SIZE_MAX) {
    std::string out;
    while (out.size() < limit) {
      std::string piece = read_some(limit - out.size());
      if (piece.empty()) break;
      out += piece;
    }
    return out;
  }
  // What one receive brings, at most `limit` bytes; empty once the server closed.
  std::string read_some(size_t limit = 16384) {
    std::string piece(std::min<size_t>(limit, 16384), '\0');
    const ssize_t n = ::recv(fd_, piece.data(), piece.size(), 0);
    piece.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return piece;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct RawAnswer {
  int status = 0;
  std::string head;  // status line and header fields, without the empty line
  std::string body;
};

inline RawAnswer parse_raw_answer(const std::string& raw) {
  RawAnswer a;
  const size_t end = raw.find("\r\n\r\n");
  a.head = raw.substr(0, end);
  if (raw.size() > 9) a.status = std::atoi(raw.c_str() + 9);
  if (end != std::string::npos) a.body = raw.substr(end + 4);
  return a;
}

inline RawAnswer raw_exchange(const std::string& origin, const std::string& request) {
  RawClient c(origin);
  c.send(request);
  return parse_raw_answer(c.read());
}

}  // namespace orlavine::testing
