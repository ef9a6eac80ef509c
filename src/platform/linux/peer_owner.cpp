#include "platform/linux/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/fs.h"
#include "core/log.h"
#include "platform/linux/proc_net.h"

namespace orlavine::platform {
namespace {

// The two ends of a connection, as this side sees them.
struct Ends {
  int family = AF_UNSPEC;
  sockaddr_storage local{};
  sockaddr_storage peer{};

  uint16_t local_port() const { return port_of(local); }  // network order
  uint16_t peer_port() const { return port_of(peer); }
  const void* local_address() const { return address_of(local); }
  const void* peer_address() const { return address_of(peer); }
  std::size_t address_size() const { return family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr); }

 private:
  static uint16_t port_of(const sockaddr_storage& a) {
    return a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                  : reinterpret_cast<const sockaddr_in6&>(a).sin6_port;
  }
  static const void* address_of(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return &reinterpret_cast<const sockaddr_in&>(a).sin_addr;
    return &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  }
};

bool on_loopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
  }
  return a.ss_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
}

// The ends of a TCP connection between two loopback addresses; none otherwise.
std::optional<Ends> loopback_ends(int fd) {
  Ends ends;
  socklen_t length = sizeof ends.local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &length) != 0) return std::nullopt;
  length = sizeof ends.peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &length) != 0) return std::nullopt;
  ends.family = ends.local.ss_family;
  if (ends.peer.ss_family != ends.family || !on_loopback(ends.local) || !on_loopback(ends.peer)) return std::nullopt;
  return ends;
}

// The /proc/net/tcp{,6} form of an end: the address's 32-bit words as the
// kernel holds them, in hexadecimal, a colon and the port.
std::string proc_net_end(int family, const void* address, uint16_t port) {
  std::string out;
  uint32_t words[4] = {};
  const std::size_t count = family == AF_INET ? 1 : 4;
  std::memcpy(words, address, count * sizeof(uint32_t));
  for (std::size_t i = 0; i < count; ++i) out += fmt::format("{:08X}", words[i]);
  return out + fmt::format(":{:04X}", ntohs(port));
}

// What sock_diag says of one socket looked up by its four-tuple.
enum class Lookup {
  Found,    // the socket, with its owner and inode
  Missing,  // the kernel has no such socket (or, before it has answered once, no sock_diag for TCP)
  Failed,   // no answer: no netlink socket, or a reply of another kind
};
struct DiagReply {
  Lookup lookup = Lookup::Failed;
  uid_t uid = 0;
  uint32_t inode = 0;
};

DiagReply diag_lookup(int diag, int family, const void* source, uint16_t source_port, const void* destination,
                      uint16_t destination_port, std::size_t address_size) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = static_cast<uint8_t>(family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = source_port;
  request.body.id.idiag_dport = destination_port;
  std::memcpy(request.body.id.idiag_src, source, address_size);
  std::memcpy(request.body.id.idiag_dst, destination, address_size);
  request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return {};
  // The answer is one message: the socket found, or an error (none found).
  char buffer[8192];
  const ssize_t n = ::recv(diag, buffer, sizeof buffer, 0);
  nlmsghdr header{};
  if (n < static_cast<ssize_t>(NLMSG_HDRLEN)) return {};
  std::memcpy(&header, buffer, sizeof header);
  if (header.nlmsg_type == NLMSG_ERROR && n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) {
    nlmsgerr error{};
    std::memcpy(&error, buffer + NLMSG_HDRLEN, sizeof error);
    return {error.error == -ENOENT ? Lookup::Missing : Lookup::Failed};
  }
  inet_diag_msg found{};
  if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof found)) ||
      header.nlmsg_len < NLMSG_LENGTH(sizeof found)) {
    return {};
  }
  std::memcpy(&found, buffer + NLMSG_HDRLEN, sizeof found);
  if (found.id.idiag_sport != source_port || found.id.idiag_dport != destination_port) return {};
  return {Lookup::Found, found.idiag_uid, found.idiag_inode};
}

// Set once sock_diag has found a socket: from then on its "no such socket"
// is an answer about the socket, not a sign that it cannot be asked.
std::atomic<bool> SOCK_DIAG_ANSWERS{false};

enum class Verdict {
  Owner,       // the peer's socket is open and owned by `uid`
  Refused,     // the kernel answered: the peer has closed its socket, or holds none
  Unanswered,  // sock_diag cannot be asked here
};
struct PeerVerdict {
  Verdict verdict = Verdict::Unanswered;
  uid_t uid = 0;
};

PeerVerdict ask_sock_diag(const Ends& ends) {
  Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return {};
  // The peer's socket has the peer's end as its source and ours as its destination.
  const DiagReply peer = diag_lookup(diag.get(), ends.family, ends.peer_address(), ends.peer_port(),
                                     ends.local_address(), ends.local_port(), ends.address_size());
  if (peer.lookup == Lookup::Failed) return {};
  if (peer.lookup == Lookup::Found) {
    SOCK_DIAG_ANSWERS = true;
    // A socket its process has closed already (inode 0) keeps no owner:
    // the kernel reports it as root's.
    if (peer.inode == 0) return {Verdict::Refused};
    return {Verdict::Owner, peer.uid};
  }
  if (SOCK_DIAG_ANSWERS) return {Verdict::Refused};
  // A missing socket, or no sock_diag for TCP: our own end, which this
  // process holds open, tells which.
  const DiagReply own = diag_lookup(diag.get(), ends.family, ends.local_address(), ends.local_port(),
                                    ends.peer_address(), ends.peer_port(), ends.address_size());
  if (own.lookup != Lookup::Found) return {};
  SOCK_DIAG_ANSWERS = true;
  return {Verdict::Refused};
}

// ::ffff:a.b.c.d, the form an IPv6 socket on both stacks gives an IPv4 address.
in6_addr v4_mapped(const void* v4) {
  in6_addr out{};
  out.s6_addr[10] = out.s6_addr[11] = 0xff;
  std::memcpy(&out.s6_addr[12], v4, sizeof(in_addr));
  return out;
}

// The owner of the socket listed in `table` with these ends; none when it is
// not listed or has been closed (inode 0). Unset when the table has no line
// for it at all.
std::optional<std::optional<uid_t>> proc_net_owner(const std::filesystem::path& table, const std::string& source,
                                                   const std::string& destination) {
  std::optional<std::optional<uid_t>> owner;
  find_proc_net_socket(table, [&](const ProcNetSocket& socket) {
    if (socket.local != source || socket.remote != destination) return false;
    owner = socket.inode == 0 ? std::nullopt : std::optional<uid_t>(socket.uid);
    return true;
  });
  return owner;
}

std::optional<uid_t> owner_in_proc_net(const Ends& ends, const std::filesystem::path& proc_net) {
  if (ends.family == AF_INET6) {
    const auto found = proc_net_owner(proc_net / "tcp6", proc_net_end(AF_INET6, ends.peer_address(), ends.peer_port()),
                                      proc_net_end(AF_INET6, ends.local_address(), ends.local_port()));
    return found.value_or(std::nullopt);
  }
  // An IPv4 peer is an IPv4 socket, or an IPv6 one on both stacks (connected
  // to ::ffff:127.0.0.1), which the kernel lists with the IPv6 sockets.
  if (auto found = proc_net_owner(proc_net / "tcp", proc_net_end(AF_INET, ends.peer_address(), ends.peer_port()),
                                  proc_net_end(AF_INET, ends.local_address(), ends.local_port()))) {
    return *found;
  }
  const in6_addr peer = v4_mapped(ends.peer_address());
  const in6_addr local = v4_mapped(ends.local_address());
  const auto found = proc_net_owner(proc_net / "tcp6", proc_net_end(AF_INET6, &peer, ends.peer_port()),
                                    proc_net_end(AF_INET6, &local, ends.local_port()));
  return found.value_or(std::nullopt);
}

}  // namespace

std::optional<uid_t> peer_uid_by_sock_diag(int fd) {
  const auto ends = loopback_ends(fd);
  if (!ends) return std::nullopt;
  const PeerVerdict verdict = ask_sock_diag(*ends);
  if (verdict.verdict != Verdict::Owner) return std::nullopt;
  return verdict.uid;
}

std::optional<uid_t> peer_uid_by_proc_net(int fd, const std::filesystem::path& proc_net) {
  const auto ends = loopback_ends(fd);
  if (!ends) return std::nullopt;
  return owner_in_proc_net(*ends, proc_net);
}

std::optional<uid_t> loopback_peer_uid(int fd, const std::filesystem::path& proc_net) {
  const auto ends = loopback_ends(fd);
  if (!ends) return std::nullopt;
  const PeerVerdict verdict = ask_sock_diag(*ends);
  switch (verdict.verdict) {
    case Verdict::Owner: return verdict.uid;
    // Final: reading the tables would only cost time (a whole table per
    // refusal) to find the same closed socket.
    case Verdict::Refused: return std::nullopt;
    case Verdict::Unanswered: break;
  }
  return owner_in_proc_net(*ends, proc_net);
}

PeerGate own_user_gate(std::string area, std::string server, Clock& clock, std::filesystem::path proc_net) {
  struct Refusals {
    std::mutex mutex;
    std::optional<Clock::time_point> logged;
  };
  auto refusals = std::make_shared<Refusals>();
  const uid_t own = ::geteuid();
  return [area = std::move(area), server = std::move(server), clock = &clock, refusals, own,
          proc_net = std::move(proc_net)](int fd) {
    const auto owner = loopback_peer_uid(fd, proc_net);
    if (owner == own) return true;
    std::lock_guard lock(refusals->mutex);
    const auto now = clock->now();
    if (!refusals->logged || now - *refusals->logged >= std::chrono::minutes(1)) {
      refusals->logged = now;
      if (owner) {
        logf(area, "{}: conexão de outro usuário recusada (uid {})", server, *owner);
      } else {
        logf(area, "{}: conexão de dono desconhecido recusada", server);
      }
    }
    return false;
  };
}

}  // namespace orlavine::platform
