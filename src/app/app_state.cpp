/*
 * Derives the MCP server's first status from the configuration and turns a status into JSON.
 */
#include "app/app_state.h"

#include <fmt/core.h>

namespace orlavine::app {

Json McpStatus::to_json() const {
  return Json{{"enabled", enabled},
              {"running", running},
              {"url", url},
              {"error", error ? Json(*error) : Json(nullptr)}};
}

McpStatus initial_mcp_status(const Config& config) {
  McpStatus status;
  status.enabled = mcp_enabled(config);
  status.port = mcp_port(config);
  status.url = fmt::format("http://127.0.0.1:{}/mcp", status.port);
  return status;
}

}  // namespace orlavine::app
