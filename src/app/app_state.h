// The values the whole application shares, one of each, registered at start-up
// and fetched by commands, the setup hook and every task it starts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/config/config.h"
#include "app/pending_package.h"
#include "core/json.h"

namespace orlavine::app {

// Until the tray lands: its state holds nothing yet.
struct TrayState {};

// The MCP server's status as start-up builds it: enabled unless `mcp.enabled`
// is the boolean false, the configured port (47823 unless an integer in
// 0..65535), not running, no error.
struct McpStatus {
  bool enabled = true;
  uint16_t port = DEFAULT_MCP_PORT;
  std::string url;
  bool running = false;
  std::optional<std::string> error;
  Json to_json() const;
};
McpStatus initial_mcp_status(const Config& config);

// Until the account lands: no sign-in can be pending.
struct SignInState {};

struct AppState {
  explicit AppState(std::shared_ptr<Config> loaded) : config(std::move(loaded)) {}

  std::shared_ptr<Config> config;  // its own reader-writer lock
  SignInState sign_in;
  TrayState tray;
  std::mutex mcp_mutex;
  McpStatus mcp;  // guarded by mcp_mutex
  PendingPackage pending_package;
};

}  // namespace orlavine::app
