// What both protocol eras of the assistant server share: JSON-RPC messages,
// the events a connection writes, and the one road from a request to a tool.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/json.h"
#include "mcp/tools.h"

namespace orlavine::mcp {

OrderedJson rpc_result(const Json& id, OrderedJson result);
OrderedJson rpc_error(const Json& id, int code, std::string message);

// Request ids this server keys calls by: a text or an integer.
bool valid_id(const Json& id);
// The member, or null when the object has none (or is no object).
const Json& member(const Json& object, const char* key);

// Whether a parsed body is one JSON-RPC 2.0 message; the error text names why not.
Status check_jsonrpc_message(const Json& message);

// One event of an answer stream, in the order a connection writes them.
struct StreamEvent {
  enum Kind { Message, KeepAlive, Tick, Closed } kind = Closed;
  std::string bytes;  // the whole SSE event (Message, KeepAlive)
};

// The answer to tools/list, tools/call or a method no tool serves, the same
// in both eras: a result to send now, a tool run to start (answered when it
// ends), or none when the method is not one of these.
//
// Whatever a tool throws stays in its call: the run ends with the tool error
// "Internal error: {tool} failed unexpectedly." and one log line with the
// cause, and everything else goes on. Likewise a call whose arguments could
// not be read for an unexpected reason is answered -32603.
struct ToolRequest {
  std::optional<OrderedJson> response;  // a whole JSON-RPC response
  ToolRun run;                          // set when a tool was started
  ToolLane lane = ToolLane::Local;      // where the run goes
};
std::optional<ToolRequest> dispatch_tool_request(const McpServer& server, const std::string& method,
                                                 const Json& id, const Json& params);

}  // namespace orlavine::mcp
