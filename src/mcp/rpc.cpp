/*
 * Builds JSON-RPC replies, checks the shape of incoming messages and turns a request into a
 * finished response or a tool run. dispatch_tool_request answers tools/list and calls that fail to
 * start at once; a started tool comes back as a wrapped run with its lane, for the caller to
 * execute. Exceptions are caught at two points: while the call is being started and while its run
 * executes.
 */
#include "mcp/rpc.h"

#include <fmt/core.h>

#include <exception>

#include "core/log.h"

namespace orlavine::mcp {
namespace {

// What escaped a tool, for the log.
std::string escaped_text() {
  try {
    // Rethrows the exception being handled to learn its type, so call this only inside a catch
    // block: with none active, the process ends.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "exceção desconhecida";
  }
}

ToolRun contained(std::string tool, ToolRun run) {
  return [tool = std::move(tool), run = std::move(run)](std::stop_token stop) {
    try {
      return run(std::move(stop));
    } catch (...) {
      logf("mcp", "{}: falha inesperada: {}", tool, escaped_text());
      return ToolOutcome::failure(fmt::format("Internal error: {} failed unexpectedly.", tool));
    }
  };
}

}  // namespace

OrderedJson rpc_result(const Json& id, OrderedJson result) {
  OrderedJson r = OrderedJson::object();
  r["jsonrpc"] = "2.0";
  r["id"] = OrderedJson(id);
  r["result"] = std::move(result);
  return r;
}

OrderedJson rpc_error(const Json& id, int code, std::string message) {
  OrderedJson r = OrderedJson::object();
  r["jsonrpc"] = "2.0";
  r["id"] = OrderedJson(id);
  r["error"] = OrderedJson{{"code", code}, {"message", std::move(message)}};
  return r;
}

bool valid_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

const Json& member(const Json& object, const char* key) {
  // Static because the result is a reference; the other result points into the object and lives no
  // longer than it.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

Status check_jsonrpc_message(const Json& m) {
  const Error bad("expected one JSON-RPC 2.0 request, notification or response");
  if (!m.is_object() || member(m, "jsonrpc") != "2.0") return bad;
  if (m.contains("method")) {
    if (!m["method"].is_string()) return bad;
    // An id of null is refused here; only a message without the key passes as a notification.
    if (m.contains("id") && !valid_id(m["id"])) return bad;
    const Json& params = member(m, "params");
    if (!params.is_null() && !params.is_object()) return bad;
    return Ok();
  }
  // The id's value is not checked here, so an error response with a null id passes.
  if (m.contains("id") && (m.contains("result") || m.contains("error"))) return Ok();
  return bad;
}

std::optional<ToolRequest> dispatch_tool_request(const McpServer& server, const std::string& method,
                                                 const Json& id, const Json& params) {
  if (method == "tools/list") {
    return ToolRequest{rpc_result(id, OrderedJson{{"tools", server.catalogue().list()}}), {}};
  }
  if (method != "tools/call") return std::nullopt;
  const Json& name = member(params, "name");
  // A copy, since the run can outlast params; a name that is not text becomes empty.
  const std::string tool = name.is_string() ? name.get<std::string>() : std::string();
  StartedCall started;
  try {
    started = start_tool_call(server, params);
  } catch (...) {
    logf("mcp", "{}: falha inesperada ao ler os argumentos: {}", tool, escaped_text());
    return ToolRequest{rpc_error(id, -32603, "Internal error"), {}};
  }
  if (started.error) return ToolRequest{rpc_error(id, started.error->code, started.error->message), {}};
  return ToolRequest{std::nullopt, contained(tool, std::move(started.run)), started.lane};
}

}  // namespace orlavine::mcp
