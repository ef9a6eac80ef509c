// Which connections a loopback server serves. The server asks right after
// accepting a connection and before reading a byte of it; a refused one is
// closed unread and unanswered.
#pragma once

#include <functional>

namespace orlavine::platform {

// True to serve the connection on the accepted socket `fd`. Called from any
// of the server's threads.
using PeerGate = std::function<bool(int fd)>;

}  // namespace orlavine::platform
