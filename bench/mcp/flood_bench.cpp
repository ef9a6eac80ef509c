// Another user of the machine floods the assistant server with connections
// while its owner keeps listing tools. The server runs with the application's
// own-user gate; the flood comes from child processes that became uid 65534,
// half of them waiting for each refusal and half closing at once.
//
// Printed: the owner's connect and tools/list times (p50, p99, max) before
// and during the flood, and how many connections the other user made.
//
// Usage: mcp_flood_bench [flood seconds (20)] [flooding processes (16)] [gate].
// The gate is the application's (`own`, the default), or `diag`: the same
// rule asking the kernel's socket table only, so that a connection its client
// has already closed is refused without a look through /proc. Needs root to
// become the other user; prints why and exits 0 otherwise.
#include <fmt/core.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "core/clock.h"
#include "mcp/server.h"
#include "platform/linux/peer_owner.h"
#include "support/other_user.h"

namespace {

using namespace orlavine;
using Steady = std::chrono::steady_clock;

double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One flooding process: connections one after another until `end`, every
// other one left at once and the rest kept until the server closes them.
void flood(uint16_t port, Steady::time_point end, std::atomic<long>* made) {
  static constexpr std::string_view kHead = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  for (long i = 0; Steady::now() < end; ++i) {
    const int fd = testing::connect_loopback(port);
    if (fd < 0) continue;
    made->fetch_add(1, std::memory_order_relaxed);
    if (i % 2 == 0) {
      (void)!::send(fd, kHead.data(), kHead.size(), MSG_NOSIGNAL);
      pollfd p{fd, POLLIN, 0};
      char byte;
      if (::poll(&p, 1, 10'000) > 0) (void)!::recv(fd, &byte, 1, 0);
    }
    ::close(fd);
  }
}

struct Samples {
  std::vector<double> connect, list;
  int failed = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void report(const char* what, const Samples& s) {
  fmt::print("{}: {} lists, {} failed\n", what, s.list.size(), s.failed);
  fmt::print("  connect    p50 {:8.2f} ms  p99 {:8.2f} ms  max {:8.2f} ms\n", percentile(s.connect, 0.5),
             percentile(s.connect, 0.99), percentile(s.connect, 1.0));
  fmt::print("  tools/list p50 {:8.2f} ms  p99 {:8.2f} ms  max {:8.2f} ms\n", percentile(s.list, 0.5),
             percentile(s.list, 0.99), percentile(s.list, 1.0));
}

// The owner's tools/list (without a session), each on a new connection,
// about every 10 ms until `until` says stop.
template <typename F>
Samples owner_lists(uint16_t port, F until) {
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";
  const std::string request = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: application/json, text/event-stream\r\n"
      "Content-Type: application/json\r\nMCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/list\r\n"
      "Connection: close\r\nContent-Length: {}\r\n\r\n{}",
      port, body.size(), body);
  Samples s;
  while (!until()) {
    const auto t0 = Steady::now();
    const int fd = testing::connect_loopback(port);
    const auto t1 = Steady::now();
    if (fd < 0) {
      ++s.failed;
      continue;
    }
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    const auto t2 = Steady::now();
    ::close(fd);
    if (got.rfind("HTTP/1.1 200", 0) != 0 || got.find("\"tools\"") == std::string::npos) {
      ++s.failed;
    } else {
      s.connect.push_back(ms_between(t0, t1));
      s.list.push_back(ms_between(t1, t2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (!testing::can_become_other_user()) {
    fmt::print("mcp_flood_bench: becoming another user takes root; nothing measured\n");
    return 0;
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int processes = argc > 2 ? std::atoi(argv[2]) : 16;
  const std::string gate = argc > 3 ? argv[3] : "own";

  // Forked before this process has any thread, so the children may do what they like.
  auto* made = static_cast<std::atomic<long>*>(
      ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (made) std::atomic<long>(0);
  int go[2];
  if (::pipe(go) != 0) return 1;
  const pid_t flooder = ::fork();
  if (flooder == 0) {
    ::close(go[1]);
    uint16_t port = 0;
    if (::read(go[0], &port, sizeof port) != sizeof port || port == 0) ::_exit(0);
    using testing::OTHER_GID;
    using testing::OTHER_UID;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(OTHER_GID, OTHER_GID, OTHER_GID) != 0 ||
        ::setresuid(OTHER_UID, OTHER_UID, OTHER_UID) != 0) {
      ::_exit(2);
    }
    const auto end = Steady::now() + std::chrono::seconds(seconds);
    for (int i = 0; i < processes; ++i) {
      if (::fork() == 0) {
        flood(port, end, made);
        ::_exit(0);
      }
    }
    while (::wait(nullptr) > 0) {
    }
    ::_exit(0);
  }
  ::close(go[0]);

  char pattern[] = "/tmp/orlavine-flood-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  config::set_profile_dir_override(home);
  auto status =
      std::make_shared<mcp::McpStatusCell>(mcp::McpStatus{true, false, mcp::mcp_url(0), std::nullopt, std::nullopt});
  mcp::McpContext context;
  context.config = std::make_shared<config::Config>();
  if (gate == "diag") {
    context.peer_gate = [own = ::geteuid()](int fd) { return platform::peer_uid_by_sock_diag(fd) == own; };
  } else {
    context.peer_gate = platform::own_user_gate("mcp", "servidor MCP", SystemClock::instance());
  }
  auto server = mcp::run_mcp_server(0, status, context);
  if (!server) return 1;
  const uint16_t port = server->port();

  const auto quiet_end = Steady::now() + std::chrono::seconds(2);
  report("alone", owner_lists(port, [&] { return Steady::now() >= quiet_end; }));

  if (::write(go[1], &port, sizeof port) != sizeof port) return 1;
  ::close(go[1]);
  std::atomic<bool> flood_over{false};
  std::thread waiter([&] {
    int code = 0;
    ::waitpid(flooder, &code, 0);
    flood_over = true;
  });
  const auto t0 = Steady::now();
  const Samples during = owner_lists(port, [&] { return flood_over.load(); });
  const double took = ms_between(t0, Steady::now()) / 1000.0;
  waiter.join();
  fmt::print("the other user made {} connections in {:.1f} s ({} processes, gate {})\n", made->load(), took, processes,
             gate);
  report("during the flood", during);

  server.reset();
  std::filesystem::remove_all(home);
  return 0;
}
