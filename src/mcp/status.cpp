/*
 * Builds the status record from the configuration, turns it into the JSON reply, and copies it out
 * of the shared cell, so that callers hold no lock while they use it.
 */
#include "mcp/status.h"

#include <fmt/core.h>

namespace orlavine::mcp {

std::string mcp_url(uint16_t port) { return fmt::format("http://127.0.0.1:{}/mcp", port); }

McpStatus initial_mcp_status(const config::Config& config) {
  McpStatus status;
  status.enabled = config::mcp_enabled(config);
  status.url = mcp_url(config::mcp_port(config));
  return status;
}

OrderedJson mcp_status_to_value(const McpStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["enabled"] = status.enabled;
  out["running"] = status.running;
  out["url"] = status.url;
  // The key stays, as null, when there is no error.
  out["error"] = status.error ? OrderedJson(*status.error) : OrderedJson(nullptr);
  // Only when set, so the reply stays the four fields in every other case.
  if (status.port_taken) out["port_taken"] = *status.port_taken;
  return out;
}

McpStatus read_mcp_status(McpStatusCell& cell) { return *cell.lock_even_if_poisoned(); }

}  // namespace orlavine::mcp
