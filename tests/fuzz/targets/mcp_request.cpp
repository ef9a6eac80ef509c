// A message POSTed to the assistant server, inside an initialized session:
// read with the server's limits, checked, handled, and its answer's stream read to the end.
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "fuzz_support.h"
#include "fuzz_target.h"
#include "mcp/sessions.h"

namespace {

using namespace orlavine;

struct Server {
  ManualClock clock;
  std::unique_ptr<mcp::McpSessions> sessions;
  std::string session_id;

  Server() {
    sessions = std::make_unique<mcp::McpSessions>(fuzz::fuzz_mcp_context(clock), clock);
    const Json initialize = Json::parse(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})");
    auto opened = sessions->post(std::nullopt, std::nullopt, initialize);
    auto& reply = std::get<mcp::McpSessions::Reply>(opened);
    session_id = reply.new_session_id;
    while (reply.stream && sessions->next(*reply.stream).kind != mcp::McpSessions::Event::Closed) {
    }
    (void)sessions->post(session_id, std::nullopt, Json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  }
};

}  // namespace

ORLAVINE_FUZZ_TARGET(mcp_request) {
  static Server server;
  const Json message = parse_json_text(input, false);
  if (message.is_discarded() || !mcp::check_jsonrpc_message(message).ok()) return;
  // A message naming no session would open one per input; the session is the server's own.
  if (message.value("method", Json()) == "initialize") return;
  auto outcome = server.sessions->post(server.session_id, std::nullopt, message);
  auto* reply = std::get_if<mcp::McpSessions::Reply>(&outcome);
  if (reply == nullptr || !reply->stream) return;
  // The answer (a tool call's when it ends), then the end of the stream; the
  // manual clock never brings a liveness tick, so this ends with the call.
  for (int events = 0; events < 100; ++events) {
    const auto event = server.sessions->next(*reply->stream);
    if (event.kind == mcp::McpSessions::Event::Closed) break;
  }
}
