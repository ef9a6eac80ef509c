// The values the whole application shares, one of each, registered at start-up
// and fetched by commands, the setup hook and every task it starts.
#pragma once

#include <memory>

#include "account/account.h"
#include "config/config.h"
#include "app/pending_package.h"
#include "mcp/status.h"
#include "session/session_manager.h"
#include "tray/tray.h"

namespace orlavine::app {

struct AppState {
  AppState(std::shared_ptr<config::Config> loaded, std::shared_ptr<session::SharedSessionManager> manager)
      : config(std::move(loaded)), sessions(std::move(manager)) {}

  std::shared_ptr<config::Config> config;                           // its own reader-writer lock
  std::shared_ptr<session::SharedSessionManager> sessions;  // holds the worker queue's sender
  account::SignInState sign_in;
  tray::TrayApp tray;  // the tray's state and what its actions reach
  std::shared_ptr<mcp::McpStatusCell> mcp = std::make_shared<mcp::McpStatusCell>(mcp::initial_mcp_status(*config));
  PendingPackage pending_package;
};

}  // namespace orlavine::app
