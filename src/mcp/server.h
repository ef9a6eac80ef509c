// The assistant server: MCP over Streamable HTTP on 127.0.0.1 at "/mcp".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "mcp/status.h"
#include "mcp/tools.h"

namespace orlavine::mcp {

// "não consegui abrir {address}: {system error}".
Error mcp_open_error(const std::string& address, int os_code);

// How many bodies past SMALL_REQUEST_BYTES (gated_server.h) are turned into
// trees at once, each held until its message is handed on.
inline constexpr std::size_t LARGE_TREES_AT_ONCE = 2;

// A running server. Dropping it ends every session and stream and stops the
// listener (the application keeps it for the life of the process).
class McpServerHandle {
 public:
  virtual ~McpServerHandle() = default;
  // The port actually bound (the configured one, or the system's pick for 0).
  virtual uint16_t port() const = 0;
  virtual std::size_t session_count() const = 0;
  // Of the session `session_id`: the answers no connection has taken yet,
  // and the bytes of the events it keeps for a client that may ask for them.
  virtual std::size_t queued_answers(const std::string& session_id) const = 0;
  virtual std::size_t kept_event_bytes(const std::string& session_id) const = 0;
  // Requests past their first kilobytes waiting for room to be read
  // (SMALL_REQUEST_BYTES, gated_server.h).
  virtual std::size_t requests_waiting_to_be_read() const = 0;
};

// Opens the listener on 127.0.0.1:`port` and serves it on a task of its own.
// Running: McpStatus (true, none), its url naming the bound port, and
// "[mcp] ouvindo em http://127.0.0.1:{}/mcp". Failure: "[mcp] {error}",
// McpStatus (false, error) and no handle; when the port is in use, also
// McpStatus's `port_taken` and, when `context.port_holder` can tell,
// "[mcp] a porta {} está em uso por {holder}". A broken status lock is skipped.
std::unique_ptr<McpServerHandle> run_mcp_server(uint16_t port, std::shared_ptr<McpStatusCell> status,
                                                McpContext context);

// The setup hook's step: nothing when `mcp.enabled` is false, otherwise
// run_mcp_server on `mcp.port`.
std::unique_ptr<McpServerHandle> start_mcp_server(const config::Config& config, std::shared_ptr<McpStatusCell> status,
                                                  McpContext context);

}  // namespace orlavine::mcp
