// Runs the start-up steps that come before the desktop shell, exactly as the
// program does, and prints the MCP status they lead to 
// on standard output. Used by the start-up tests with a temporary HOME.
#include <cstdio>

#include "app/startup.h"
#include "mcp/status.h"

int main() {
  if (const auto refusal = orlavine::app::relative_home_refusal()) {
    std::fprintf(stderr, "%s\n", refusal->c_str());
    return 1;
  }
  const auto config = orlavine::app::prepare_startup();
  const auto status = orlavine::mcp::initial_mcp_status(*config);
  std::printf("%s\n", orlavine::mcp::mcp_status_to_value(status).dump().c_str());
  return 0;
}
