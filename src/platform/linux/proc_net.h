// The kernel's tables of TCP sockets (/proc/net/tcp and tcp6), read line by line.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace orlavine::platform {

// One socket of a table. Ends are in the tables' form: the address's 32-bit
// words in hexadecimal as the kernel holds them, a colon and the port in
// four hexadecimal digits.
struct ProcNetSocket {
  std::string local;
  std::string remote;
  std::string state;  // "0A" for a listener
  uid_t uid = 0;
  unsigned long inode = 0;  // 0 once its process has closed it
};

// Calls `visit` with each socket of `table` in order until it returns true;
// whether one did. A table that cannot be read has no sockets.
bool find_proc_net_socket(const std::filesystem::path& table, const std::function<bool(const ProcNetSocket&)>& visit);

}  // namespace orlavine::platform
