#include "mcp/tools_meetings.h"

namespace orlavine::mcp {

ToolOutcome list_meetings(const McpContext&, ListMeetingsParams, std::stop_token) {
  return ToolOutcome::failure(std::string(TOOL_NOT_AVAILABLE));
}
ToolOutcome get_meetings(const McpContext&, GetMeetingsParams, std::stop_token) {
  return ToolOutcome::failure(std::string(TOOL_NOT_AVAILABLE));
}
ToolOutcome search_meetings(const McpContext&, SearchMeetingsParams, std::stop_token) {
  return ToolOutcome::failure(std::string(TOOL_NOT_AVAILABLE));
}

}  // namespace orlavine::mcp
