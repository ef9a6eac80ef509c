// The assistant server's HTTP server, with the peer gate first in the life of
// every connection.
#pragma once

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/peer_gate.h"

namespace orlavine::mcp {

// The library serves an accepted socket in one private virtual function and
// offers no earlier hook, so this one takes its place: the gate is asked
// before a byte is read, and a refused connection is closed unanswered. An
// admitted one is served as the library does it: request after request while
// the listener is open, up to the keep-alive count, each arriving within the
// keep-alive time.
class GatedServer final : public httplib::Server {
 public:
  // Before listening. Unset serves every connection.
  void set_peer_gate(platform::PeerGate gate) { gate_ = std::move(gate); }

  // From a handler: the connection ends once the answer being made is sent,
  // whatever else the client has written after it.
  static void close_after_answer() { close_after_answer_ = true; }

 private:
  bool process_and_close_socket(socket_t sock) override {
    bool served = false;
    if (!gate_ || gate_(sock)) {
      for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET && next_request(sock);
           --left) {
        bool closed = false;
        close_after_answer_ = false;
        httplib::detail::process_client_socket(
            sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
            [&](httplib::Stream& stream) { return served = process_request(stream, left == 1, closed, nullptr); });
        if (!served || closed || close_after_answer_) break;
      }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
  }

  // Whether the client sends (or closes) within the keep-alive time.
  bool next_request(socket_t sock) const {
    pollfd p{sock, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(keep_alive_timeout_sec_ * 1000));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }

  platform::PeerGate gate_;
  // A connection is served on one thread from its first byte to its close.
  static inline thread_local bool close_after_answer_ = false;
};

}  // namespace orlavine::mcp
