// A tool's arguments: the first line names the tool (an unknown name picks one
// of the twenty), the rest is the arguments' JSON. Every tool reads its
// arguments; the read-only ones run against the run's small library.
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "fuzz_support.h"
#include "fuzz_target.h"
#include "mcp/tools.h"

ORLAVINE_FUZZ_TARGET(mcp_tool_arguments) {
  using namespace orlavine;
  static ManualClock clock;
  static const mcp::McpServer server(fuzz::fuzz_mcp_context(clock));
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& entry : server.catalogue().list()) out.push_back(entry["name"].get<std::string>());
    return out;
  }();

  const size_t line = input.find('\n');
  const std::string_view first = input.substr(0, line);
  std::string name(first);
  if (server.catalogue().find(name) == nullptr) name = names[std::hash<std::string_view>{}(first) % names.size()];
  Json arguments = Json::object();
  if (line != std::string_view::npos) {
    arguments = parse_json_text(input.substr(line + 1), false);
    if (arguments.is_discarded()) return;
  }
  const mcp::StartedCall started = server.catalogue().find(name) != nullptr
                                       ? mcp::start_tool_call(server, Json{{"name", name}, {"arguments", arguments}})
                                       : mcp::StartedCall{};
  if (started.error || !started.run) return;
  if (!server.catalogue().find(name)->hints.read_only) return;
  const mcp::ToolOutcome outcome = started.run(std::stop_token());
  (void)json_compact(mcp::tool_result_value(outcome));
}
