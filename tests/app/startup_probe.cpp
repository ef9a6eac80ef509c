// Runs the start-up steps that come before the desktop shell, exactly as the
// program does, and prints the MCP status they lead to (its JSON and its port)
// on standard output. Used by the start-up tests with a temporary HOME.
#include <cstdio>

#include "app/app_state.h"
#include "app/startup.h"

int main() {
  const auto config = orlavine::app::prepare_startup();
  const auto status = orlavine::app::initial_mcp_status(*config);
  std::printf("%s %u\n", status.to_json().dump().c_str(), static_cast<unsigned>(status.port));
  return 0;
}
