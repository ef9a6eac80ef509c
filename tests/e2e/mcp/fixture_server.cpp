// The assistant server on a fixture library, for the end-to-end client test:
// a temporary HOME with three meetings and one folder, a free port, the URL on
// the first line of standard output; it runs until standard input closes.
#include <iostream>
#include <string>

#include "config/paths.h"
#include "mcp/fixture_library.h"
#include "mcp/server.h"
#include "support/temp_home.h"

int main() {
  using namespace orlavine;
  namespace testing = orlavine::testing;
  testing::TempDir home;
  config::set_profile_dir_override(home.path());
  for (const auto& meeting : testing::small_library()) testing::write_meeting(meeting);

  auto status = std::make_shared<mcp::McpStatusCell>(mcp::McpStatus{true, false, mcp::mcp_url(0), std::nullopt});
  mcp::McpContext context;
  context.config = std::make_shared<config::Config>();
  context.folders = [] {
    return std::vector<search::FolderRef>{{"fld-e2e", "Projetos", {"20250303-100000-000"}}};
  };
  auto server = mcp::run_mcp_server(0, status, context);
  if (!server) return 1;
  std::cout << mcp::read_mcp_status(*status).url << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
