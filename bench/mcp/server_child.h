// The assistant server in a child process of its own, started as the program
// starts it, so that its memory and CPU time are its own and not its
// clients': for the benchmarks that measure what a request costs the server.
#pragma once

#include <fmt/core.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/paths.h"
#include "core/allocator.h"
#include "mcp/server.h"

namespace orlavine::bench {

// The user and system CPU time of a process, in milliseconds.
inline double cpu_ms_of(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t at = text.rfind(')') + 2;
  unsigned long long ticks = 0;
  for (int field = 3; field <= 15; ++field) {
    const std::size_t end = text.find(' ', at);
    if (field >= 14) ticks += std::stoull(text.substr(at, end - at));
    at = end + 1;
  }
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A server in a child process of its own, ended when this is dropped.
class ServerChild {
 public:
  // The assistant server, started as the program starts it.
  ServerChild() : ServerChild(serve_assistant) {}
  // `serve` starts a server in the child and gives its port.
  explicit ServerChild(const std::function<uint16_t()>& serve) {
    char pattern[] = "/tmp/orlavine-server-child-XXXXXX";
    home_ = ::mkdtemp(pattern);
    config::set_profile_dir_override(home_);
    int to_parent[2], to_child[2];
    if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      const uint16_t port = serve();
      if (::write(to_parent[1], &port, sizeof port) != sizeof port) std::_Exit(1);
      char byte;
      while (::read(to_child[0], &byte, 1) > 0) {
      }
      std::_Exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    to_child_ = to_child[1];
    if (::read(to_parent[0], &port_, sizeof port_) != sizeof port_) std::abort();
    ::close(to_parent[0]);
  }
  ~ServerChild() {
    ::close(to_child_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    config::set_profile_dir_override(std::nullopt);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Resets the child's peak resident memory to what it holds now.
  void reset_peak() {
    std::ofstream(fmt::format("/proc/{}/clear_refs", pid_)) << "5";
    resident_at_reset_kb_ = status_kb("VmRSS:");
  }
  // How far its resident memory rose above the last reset, at its peak, in kB.
  long peak_rise_kb() const { return status_kb("VmHWM:") - resident_at_reset_kb_; }
  long resident_kb() const { return status_kb("VmRSS:"); }

  double cpu_ms() const { return cpu_ms_of(pid_); }

 private:
  static uint16_t serve_assistant() {
    return_large_blocks_to_the_system();
    mcp::McpContext context;
    context.config = std::make_shared<config::Config>();
    auto status =
        std::make_shared<mcp::McpStatusCell>(mcp::McpStatus{true, false, mcp::mcp_url(0), std::nullopt, std::nullopt});
    // Kept to the end of the child, which never returns from its wait.
    static std::unique_ptr<mcp::McpServerHandle> server = mcp::run_mcp_server(0, status, context);
    if (!server) std::_Exit(1);
    return server->port();
  }

  long status_kb(std::string_view key) const {
    std::ifstream status(fmt::format("/proc/{}/status", pid_));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
  }

  std::filesystem::path home_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  uint16_t port_ = 0;
  long resident_at_reset_kb_ = 0;
};

}  // namespace orlavine::bench
