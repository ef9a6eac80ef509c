// Who is at the other end of a loopback TCP connection. On one machine both
// ends are sockets of local processes, and the kernel knows the user that owns
// each, so a loopback server can serve its own user only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/clock.h"
#include "platform/peer_gate.h"

namespace orlavine::platform {

// The uid owning the peer's socket of the loopback connection on `fd` (a
// socket this process accepted or connected): asked of the kernel over
// sock_diag, else read from /proc/net/tcp or tcp6. None when the peer is not
// on the loopback, has closed its socket already, or its owner cannot be told.
std::optional<uid_t> loopback_peer_uid(int fd);

// The two ways, each on its own, for loopback_peer_uid.
std::optional<uid_t> peer_uid_by_sock_diag(int fd);
std::optional<uid_t> peer_uid_by_proc_net(int fd);

// A gate that serves only peers owned by this process's user. Refusals are
// logged as "[{area}] {server}: conexão de outro usuário recusada (uid {})"
// (or "... de dono desconhecido recusada"), one line a minute at most by
// `clock`; the rest of that minute's refusals go unlogged.
PeerGate own_user_gate(std::string area, std::string server, Clock& clock);

}  // namespace orlavine::platform
