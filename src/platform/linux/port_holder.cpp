/*
 * Describes the listener on a local TCP port from what the kernel exposes under /proc. The tcp
 * table is searched for a listening socket that loopback clients reach, then tcp6 if that gave
 * none, and the match yields a uid and an inode. The uid is looked up for a user name, the inode
 * among the open descriptors of processes. When either lookup finds nothing, the text is shorter
 * but still returned.
 */
#include "platform/linux/port_holder.h"

#include <pwd.h>
#include <sys/types.h>

#include <fmt/core.h>

#include <array>
#include <charconv>
#include <fstream>
#include <system_error>

#include "platform/linux/proc_net.h"

namespace orlavine::platform {
namespace {

constexpr std::string_view kListening = "0A";

// Whether a connection to 127.0.0.1 can reach a socket bound to this
// address, in the tables' form (the address's 32-bit words in hexadecimal,
// as the kernel holds them): 127.x.y.z, every IPv4 address, every IPv6
// address (both stacks), or 127.x.y.z mapped into IPv6.
bool reached_from_loopback(std::string_view address) {
  const auto loopback_v4 = [](std::string_view word) { return word.size() == 8 && word.ends_with("7F"); };
  if (address.size() == 8) return address == "00000000" || loopback_v4(address);
  if (address.size() != 32) return false;
  if (address == std::string(32, '0')) return true;
  return address.starts_with("0000000000000000FFFF0000") && loopback_v4(address.substr(24));
}

struct Listening {
  uid_t uid = 0;
  unsigned long inode = 0;
};

std::optional<Listening> listening_socket(const std::filesystem::path& table, uint16_t port) {
  // The port is compared as text, so it needs the table's four upper-case digits: 8080 is "1F90"
  // and 80 is "0050".
  const std::string wanted_port = fmt::format("{:04X}", port);
  std::optional<Listening> found;
  find_proc_net_socket(table, [&](const ProcNetSocket& socket) {
    const auto colon = socket.local.find(':');
    if (socket.state != kListening || colon == std::string::npos || socket.local.substr(colon + 1) != wanted_port ||
        !reached_from_loopback(std::string_view(socket.local).substr(0, colon))) {
      return false;
    }
    found = Listening{socket.uid, socket.inode};
    return true;
  });
  return found;
}

// The process holding the socket with this inode open; none when no process
// this one may look into holds it.
std::optional<std::pair<long, std::string>> socket_process(const std::filesystem::path& proc, unsigned long inode) {
  const std::string target = fmt::format("socket:[{}]", inode);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    long pid = 0;
    const auto [rest, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names that are a number to the last character count as processes: "self" does not
    // parse, and "12ab" leaves a rest.
    if (parsed != std::errc() || rest != name.data() + name.size()) continue;
    // An error code of its own: a process whose fd folder cannot be read is passed over and the
    // outer walk goes on.
    std::error_code fd_ec;
    for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd->path(), link_ec).string() != target || link_ec) continue;
      std::string command;
      std::ifstream comm(it->path() / "comm");
      std::getline(comm, command);
      return std::pair{pid, command};
    }
  }
  return std::nullopt;
}

std::optional<std::string> user_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  // A uid without an entry gives 0 with `found` null. The name is copied out because it lies in
  // the local buffer.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::string(found->pw_name);
}

}  // namespace

std::optional<std::string> port_listener(uint16_t port, const std::filesystem::path& proc) {
  std::optional<Listening> socket = listening_socket(proc / "net" / "tcp", port);
  if (!socket) socket = listening_socket(proc / "net" / "tcp6", port);
  if (!socket) return std::nullopt;
  const auto name = user_name(socket->uid);
  std::string out = name ? fmt::format("{} (uid {})", *name, socket->uid) : fmt::format("uid {}", socket->uid);
  if (socket->inode != 0) {
    if (const auto process = socket_process(proc, socket->inode)) {
      out += fmt::format(", processo {} ({})", process->first, process->second);
    }
  }
  return out;
}

}  // namespace orlavine::platform
