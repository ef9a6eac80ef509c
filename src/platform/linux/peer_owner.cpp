#include "platform/linux/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/fs.h"
#include "core/log.h"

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

}  // namespace

std::optional<uid_t> peer_uid_by_sock_diag(int fd) {
  const auto ends = loopback_ends(fd);
  if (!ends) return std::nullopt;
  Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return std::nullopt;

  // One socket, looked up by its own four-tuple: the peer's socket has the
  // peer's end as its source and ours as its destination.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = static_cast<uint8_t>(ends->family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = ends->peer_port();
  request.body.id.idiag_dport = ends->local_port();
  std::memcpy(request.body.id.idiag_src, ends->peer_address(), ends->address_size());
  std::memcpy(request.body.id.idiag_dst, ends->local_address(), ends->address_size());
  request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }
  // The answer is one message: the socket found, or an error (none found).
  char buffer[8192];
  const ssize_t n = ::recv(diag.get(), buffer, sizeof buffer, 0);
  nlmsghdr header{};
  inet_diag_msg found{};
  if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof found))) return std::nullopt;
  std::memcpy(&header, buffer, sizeof header);
  if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < NLMSG_LENGTH(sizeof found)) return std::nullopt;
  std::memcpy(&found, buffer + NLMSG_HDRLEN, sizeof found);
  if (found.id.idiag_sport != ends->peer_port() || found.id.idiag_dport != ends->local_port()) return std::nullopt;
  // A socket its process has closed already (inode 0) keeps no owner: once
  // in TIME_WAIT the kernel reports it as root's.
  if (found.idiag_inode == 0) return std::nullopt;
  return found.idiag_uid;
}

std::optional<uid_t> peer_uid_by_proc_net(int fd) {
  const auto ends = loopback_ends(fd);
  if (!ends) return std::nullopt;
  std::ifstream table(ends->family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  const std::string source = proc_net_end(ends->family, ends->peer_address(), ends->peer_port());
  const std::string destination = proc_net_end(ends->family, ends->local_address(), ends->local_port());
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, timeout;
    uid_t uid = 0;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    if (local == source && remote == destination) return inode == 0 ? std::nullopt : std::optional<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<uid_t> loopback_peer_uid(int fd) {
  if (auto uid = peer_uid_by_sock_diag(fd)) return uid;
  return peer_uid_by_proc_net(fd);
}

PeerGate own_user_gate(std::string area, std::string server, Clock& clock) {
  struct Refusals {
    std::mutex mutex;
    std::optional<Clock::time_point> logged;
  };
  auto refusals = std::make_shared<Refusals>();
  const uid_t own = ::geteuid();
  return [area = std::move(area), server = std::move(server), clock = &clock, refusals, own](int fd) {
    const auto owner = loopback_peer_uid(fd);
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
