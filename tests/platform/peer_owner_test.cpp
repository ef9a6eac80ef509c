// Who is at the other end of a loopback connection, as the kernel tells, and
// the gate the loopback servers ask before they read a byte.
#include "platform/linux/peer_owner.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/fs.h"
#include "core/log.h"
#include "support/other_user.h"

namespace orlavine::platform {
namespace {

using namespace std::chrono_literals;
using testing::can_become_other_user;
using testing::connect_loopback;

// A listener on 127.0.0.1, and the server's ends of what connects to it.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_.get(), 8) == 0 &&
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  uint16_t port() const { return port_; }
  // The next connection, waiting at most 10 s; -1 when none came.
  int accept_one() const {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) return -1;
    return ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

// A connection from uid 65534 that stays open until the server end closes.
class OtherUsersConnection {
 public:
  explicit OtherUsersConnection(uint16_t port)
      : child_([this, port] {
          code_ = testing::run_as_other_user([port] {
            const int fd = connect_loopback(port);
            if (fd < 0) return 3;
            char byte = 0;
            while (::recv(fd, &byte, 1, 0) > 0) {
            }
            return 0;
          });
        }) {}
  // Whether the child became the other user and connected; once the server end closed.
  bool ran() {
    child_.join();
    return code_ == 0;
  }

 private:
  std::atomic<int> code_{-1};
  std::jthread child_;
};

TEST(LoopbackPeerUid, BothWaysNameTheOwnerOfThePeersSocket) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  {
    Fd client(connect_loopback(listener.port()));
    Fd server(listener.accept_one());
    ASSERT_GE(server.get(), 0);
    EXPECT_EQ(peer_uid_by_sock_diag(server.get()), ::geteuid());
    EXPECT_EQ(peer_uid_by_proc_net(server.get()), ::geteuid());
    // The client's side asks about the server's socket, also the own user's.
    EXPECT_EQ(loopback_peer_uid(client.get()), ::geteuid());
  }
  {
    // Not a TCP connection on the loopback: nobody can be told.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd a(pair[0]), b(pair[1]);
    EXPECT_EQ(peer_uid_by_sock_diag(a.get()), std::nullopt);
    EXPECT_EQ(peer_uid_by_proc_net(a.get()), std::nullopt);
  }
  if (!can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  OtherUsersConnection other(listener.port());
  Fd server(listener.accept_one());
  ASSERT_GE(server.get(), 0);
  EXPECT_EQ(peer_uid_by_sock_diag(server.get()), testing::OTHER_UID);
  EXPECT_EQ(peer_uid_by_proc_net(server.get()), testing::OTHER_UID);
  server.close();
  EXPECT_TRUE(other.ran());

  // A request sent and its socket closed at once: what is left of that socket
  // (TIME_WAIT) shows uid 0, which must not pass for root's own.
  ASSERT_EQ(testing::run_as_other_user([port = listener.port()] {
              const int fd = connect_loopback(port);
              if (fd < 0) return 3;
              (void)!::send(fd, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
              ::close(fd);
              return 0;
            }),
            0);
  Fd gone(listener.accept_one());
  ASSERT_GE(gone.get(), 0);
  EXPECT_EQ(peer_uid_by_sock_diag(gone.get()), std::nullopt);
  EXPECT_EQ(peer_uid_by_proc_net(gone.get()), std::nullopt);
}

// A client socket of IPv6 on both stacks, connected to ::ffff:127.0.0.1:`port`
// (what a dual-stack client makes of "localhost" on an IPv4 server); -1 on failure.
int connect_dual_stack(uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int off = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr.s6_addr[10] = a.sin6_addr.s6_addr[11] = 0xff;
  a.sin6_addr.s6_addr[12] = 127;
  a.sin6_addr.s6_addr[15] = 1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(LoopbackPeerUid, TheTablesNameTheOwnerOfAPeerOnBothStacks) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  Fd client(connect_dual_stack(listener.port()));
  ASSERT_GE(client.get(), 0);
  Fd server(listener.accept_one());
  ASSERT_GE(server.get(), 0);
  // The kernel lists that socket with the IPv6 ones.
  EXPECT_EQ(peer_uid_by_proc_net(server.get()), ::geteuid());
  EXPECT_EQ(peer_uid_by_sock_diag(server.get()), ::geteuid());

  if (!can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  std::atomic<int> code{-1};
  std::jthread child([&] {
    code = testing::run_as_other_user([port = listener.port()] {
      const int fd = connect_dual_stack(port);
      if (fd < 0) return 3;
      char byte = 0;
      while (::recv(fd, &byte, 1, 0) > 0) {
      }
      return 0;
    });
  });
  Fd theirs(listener.accept_one());
  ASSERT_GE(theirs.get(), 0);
  EXPECT_EQ(peer_uid_by_proc_net(theirs.get()), testing::OTHER_UID);
  EXPECT_EQ(loopback_peer_uid(theirs.get()), testing::OTHER_UID);
  theirs.close();
  child.join();
  EXPECT_EQ(code, 0);
}

// The /proc/net form of an end of `fd`'s connection ("0100007F:1F90").
std::string proc_end(const sockaddr_in& a) {
  uint32_t word = 0;
  std::memcpy(&word, &a.sin_addr, sizeof word);
  return fmt::format("{:08X}:{:04X}", word, ntohs(a.sin_port));
}

// A /proc/net of the test's own whose tcp table says what the test wants.
class ProcNet {
 public:
  explicit ProcNet(const std::string& tcp) {
    char pattern[] = "/tmp/orlavine-procnet-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    write("tcp", "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n" + tcp);
    write("tcp6", "  sl  local_address                         remote_address                        st tx_queue "
                  "rx_queue tr tm->when retrnsmt   uid  timeout inode\n");
  }
  ~ProcNet() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& path() const { return dir_; }

 private:
  void write(const char* name, const std::string& text) {
    std::FILE* f = std::fopen((dir_ / name).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::filesystem::path dir_;
};

// A peer whose socket is closed already is refused on the kernel's word: no
// table is read after it, not even one that would name the own user.
TEST(LoopbackPeerUid, APeerTheKernelShowsClosedIsRefusedWhateverTheTablesSay) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  Fd client(connect_loopback(listener.port()));
  Fd server(listener.accept_one());
  ASSERT_GE(server.get(), 0);
  sockaddr_in peer{}, local{};
  socklen_t length = sizeof peer;
  ASSERT_EQ(::getpeername(server.get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
  length = sizeof local;
  ASSERT_EQ(::getsockname(server.get(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  client.close();
  // A table that lies: the peer's socket open, and the own user's.
  const ProcNet lying(fmt::format("   0: {} {} 01 00000000:00000000 00:00000000 00000000 {:>5} 0 4242 1\n",
                                  proc_end(peer), proc_end(local), ::geteuid()));
  ASSERT_EQ(peer_uid_by_proc_net(server.get(), lying.path()), ::geteuid()) << "the table is read as written";
  EXPECT_EQ(peer_uid_by_sock_diag(server.get()), std::nullopt);
  EXPECT_EQ(loopback_peer_uid(server.get(), lying.path()), std::nullopt);
}

TEST(OwnUserGate, ServesTheOwnUserAndLogsRefusalsAtMostOnceAMinute) {
  ManualClock clock;
  LogCapture log;
  const PeerGate gate = own_user_gate("t", "servidor", clock);
  Listener listener;
  Fd client(connect_loopback(listener.port()));
  Fd own(listener.accept_one());
  EXPECT_TRUE(gate(own.get()));
  EXPECT_TRUE(log.lines().empty());

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Fd unknown(pair[0]), other_end(pair[1]);
  const std::string unknown_line = "[t] servidor: conexão de dono desconhecido recusada";
  EXPECT_FALSE(gate(unknown.get()));
  EXPECT_FALSE(gate(unknown.get()));
  clock.advance(59s);
  EXPECT_FALSE(gate(unknown.get()));
  EXPECT_EQ(log.lines(), std::vector<std::string>{unknown_line});
  clock.advance(1s);
  EXPECT_FALSE(gate(unknown.get()));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{unknown_line, unknown_line}));

  if (!can_become_other_user()) GTEST_SKIP() << testing::NOT_ROOT;
  clock.advance(1min);
  OtherUsersConnection other(listener.port());
  Fd refused(listener.accept_one());
  ASSERT_GE(refused.get(), 0);
  EXPECT_FALSE(gate(refused.get()));
  EXPECT_EQ(log.lines().back(), "[t] servidor: conexão de outro usuário recusada (uid 65534)");
  refused.close();
  EXPECT_TRUE(other.ran());
}

}  // namespace
}  // namespace orlavine::platform
