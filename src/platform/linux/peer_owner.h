// Who is at the other end of a loopback TCP connection. On one machine both
// ends are sockets of local processes, and the kernel knows the user that owns
// each, so a loopback server can serve its own user only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/clock.h"
#include "platform/peer_gate.h"

namespace orlavine::platform {

// The uid owning the peer's socket of the loopback connection on `fd` (a
// socket this process accepted or connected): asked of the kernel over
// sock_diag. None when the peer is not on the loopback, has closed its socket
// already, or its owner cannot be told. The kernel's answer is final: only
// where sock_diag cannot be asked at all are the tables in `proc_net` (tcp,
// and tcp6 for IPv6 peers and for IPv4 peers on both stacks) read instead.
std::optional<uid_t> loopback_peer_uid(int fd, const std::filesystem::path& proc_net = "/proc/net");

// The two ways, each on its own, for loopback_peer_uid.
std::optional<uid_t> peer_uid_by_sock_diag(int fd);
std::optional<uid_t> peer_uid_by_proc_net(int fd, const std::filesystem::path& proc_net = "/proc/net");

// A gate that serves only peers owned by this process's user
// (loopback_peer_uid). Refusals are logged as "[{area}] {server}: conexão de
// outro usuário recusada (uid {})" (or "... de dono desconhecido recusada"),
// one line a minute at most by `clock`; the rest of that minute's refusals go
// unlogged.
PeerGate own_user_gate(std::string area, std::string server, Clock& clock,
                       std::filesystem::path proc_net = "/proc/net");

}  // namespace orlavine::platform
