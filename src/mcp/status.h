// McpStatus: whether the assistant server runs and where, shared with the tray
// and the `mcp_status` command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/json.h"
#include "core/poisonable_mutex.h"

namespace orlavine::mcp {

// The server task is the only writer after creation; it writes `running`,
// `error` and `port_taken` together, so a reader sees (false, none), (true,
// none) or (false, error).
struct McpStatus {
  bool enabled = false;
  bool running = false;
  std::string url;
  std::optional<std::string> error;
  // The configured port, when the server is down because another program
  // already listens on it: assistants given `url` then reach that program.
  std::optional<uint16_t> port_taken;

  bool operator==(const McpStatus&) const = default;
};

using McpStatusCell = PoisonableMutex<McpStatus>;

// "http://127.0.0.1:{port}/mcp".
std::string mcp_url(uint16_t port);

// The record as the shell makes it before any window opens: `enabled` and
// `url` from the configuration, not running, no error.
McpStatus initial_mcp_status(const config::Config& config);

// The fields in declaration order, as the `mcp_status` command replies;
// `port_taken` only when set.
OrderedJson mcp_status_to_value(const McpStatus& status);

// A copy taken under the lock (a broken lock still gives its last value).
McpStatus read_mcp_status(McpStatusCell& cell);

}  // namespace orlavine::mcp
