// Who listens on a port, as the tables under /proc tell: only a listener a
// client of 127.0.0.1 would reach counts.
#include "platform/linux/port_holder.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.h"

namespace orlavine::platform {
namespace {

// Stands as the first line of each table the tests write, as the kernel's own tables open with
// their column names, so the rows under it start on the second line.
constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One line of a table: the local end, its state, owner and inode.
std::string row(std::string_view local, std::string_view state, int uid = 65534, unsigned long inode = 777) {
  // An IPv4 end is 8 hex digits, a colon and 4 more, 13 characters in all; an IPv6 one has 32
  // digits before the colon. The remote end is all zeros in the width of the local one.
  const std::string remote = local.size() > 13 ? std::string(32, '0') + ":0000" : "00000000:0000";
  return fmt::format(
      "   0: {} {} {} 00000000:00000000 00:00000000 00000000 {:5} 0 {} 1 0000000000000000 100 0 0 10 0\n", local,
      remote, state, uid, inode);
}

TEST(PortListener, OnlyAListenerThatLoopbackClientsReachIsNamed) {
  struct Case {
    std::string name, tcp, tcp6;
    std::optional<std::string> holder;
  };
  // Port 47823 is BACF.
  const Case cases[] = {
      {"127.0.0.1", row("0100007F:BACF", "0A"), "", "nobody (uid 65534)"},
      {"127.0.0.2", row("0200007F:BACF", "0A"), "", "nobody (uid 65534)"},
      {"every IPv4 address", row("00000000:BACF", "0A"), "", "nobody (uid 65534)"},
      {"every address, both stacks", "", row("00000000000000000000000000000000:BACF", "0A"), "nobody (uid 65534)"},
      {"127.0.0.1 mapped into IPv6", "", row("0000000000000000FFFF00000100007F:BACF", "0A"), "nobody (uid 65534)"},
      {"a uid with no name", row("0100007F:BACF", "0A", 54321), "", "uid 54321"},
      {"another address", row("0501A8C0:BACF", "0A"), "", std::nullopt},
      {"IPv6 loopback only", "", row("00000000000000000000000001000000:BACF", "0A"), std::nullopt},
      {"a connection, not a listener", row("0100007F:BACF", "01"), "", std::nullopt},
      {"another port", row("0100007F:BAD0", "0A"), "", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new folder for each case, with no process folders in it, so the answer names just the
    // owner of the socket.
    testing::TempDir proc;
    std::filesystem::create_directories(proc.path() / "net");
    // The unnamed stream closes at the end of the statement, so the table is on disk before
    // port_listener reads it.
    std::ofstream(proc.path() / "net" / "tcp") << kHeader << c.tcp;
    std::ofstream(proc.path() / "net" / "tcp6") << kHeader << c.tcp6;
    EXPECT_EQ(port_listener(47823, proc.path()), c.holder) << c.name;
  }
}

TEST(PortListener, NamesTheProcessThatHoldsTheSocketWhenItCanBeSeen) {
  testing::TempDir proc;
  std::filesystem::create_directories(proc.path() / "net");
  std::ofstream(proc.path() / "net" / "tcp") << kHeader << row("0100007F:BACF", "0A", 65534, 777);
  std::ofstream(proc.path() / "net" / "tcp6") << kHeader;
  // Process 812 holds another socket, inode 778, and must be passed over; 4321 holds 777, the
  // inode in the table's row.
  for (const auto& [pid, inode] : {std::pair{"812", "778"}, std::pair{"4321", "777"}}) {
    std::filesystem::create_directories(proc.path() / pid / "fd");
    // The link's target is no real path: its text carries the inode, as under the real /proc.
    std::filesystem::create_symlink(fmt::format("socket:[{}]", inode), proc.path() / pid / "fd" / "3");
    std::ofstream(proc.path() / pid / "comm") << (std::string(pid) == "812" ? "other\n" : "srv\n");
  }
  std::filesystem::create_directories(proc.path() / "self" / "fd");
  EXPECT_EQ(port_listener(47823, proc.path()), "nobody (uid 65534), processo 4321 (srv)");
}

}  // namespace
}  // namespace orlavine::platform
