// The program's schemes over HTTP on 127.0.0.1, for the web views' media
// player: WebKitGTK plays media only from http(s) and blob URLs, never from a
// custom scheme. Every URL carries a token made anew for each run:
//   http://127.0.0.1:{port}/{token}/{scheme}/{path}
// and the scheme's own handler answers the path. Only GET and HEAD; each
// answer closes its connection.
//
// One thread serves every connection and writes the next body piece only when
// the peer can take it, so a connection holds at most one piece in memory,
// however slowly it is read or however long it sits paused.
//
// Only the program's own user is served: a connection from a socket of
// another user is closed as soon as its owner is known, before a byte is
// read. Owners are asked on a thread of their own, never the serving one.
// A connection that has not sent its head within two seconds is closed, and
// one still waiting for its head gives its place up to a newer one when all
// places are taken, so idle peers cannot keep a request waiting.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "platform/peer_gate.h"
#include "platform/shell.h"

namespace orlavine::platform {

class LoopbackRoute {
 public:
  // Accepted connections whose owner is still being asked, or that wait to be
  // served; beyond this many the listener waits until the checks catch up.
  static constexpr std::size_t MAX_UNCHECKED = 256;

  // The head deadlines go by `clock`; only the user's own connections are served.
  explicit LoopbackRoute(Clock& clock = SystemClock::instance());
  // With `gate` deciding which accepted connections are served.
  LoopbackRoute(Clock& clock, PeerGate gate);
  ~LoopbackRoute();
  LoopbackRoute(const LoopbackRoute&) = delete;
  LoopbackRoute& operator=(const LoopbackRoute&) = delete;

  // Adds or replaces the handler of a scheme; any thread, before or after start.
  void add(const std::string& scheme, SchemeHandler handler);

  // Listens on 127.0.0.1 at a port the system chooses. Calling it again
  // while it runs does nothing.
  Status start();
  // Closes every connection and the listener; their bodies are dropped.
  void stop();

  // "http://127.0.0.1:{port}", or empty while it does not run.
  std::string origin() const;
  // Where a scheme's paths are reached (origin, token, scheme, then "/"), or
  // empty while it does not run.
  std::string base(std::string_view scheme) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlavine::platform
