// Who listens on a local TCP port: for the log, when a server of ours finds
// the port it was given already taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orlavine::platform {

// The socket listening on `port` where a client connecting to 127.0.0.1
// reaches it (bound to a loopback address or to every address, IPv4 or IPv6),
// as the tables under `proc` list it: "{user} (uid {}), processo {pid}
// ({command})". The user's name is left out when the system has none for the
// uid, the process when this process may not see whose socket it is (another
// user's, unless run as root). None when no such socket is listed.
std::optional<std::string> port_listener(uint16_t port, const std::filesystem::path& proc = "/proc");

}  // namespace orlavine::platform
