// The meeting listing, reading and search tools.
#pragma once

#include <stop_token>

#include "mcp/params.h"
#include "mcp/tools.h"

namespace orlavine::mcp {

ToolOutcome list_meetings(const McpContext& context, ListMeetingsParams params, std::stop_token stop);
ToolOutcome get_meetings(const McpContext& context, GetMeetingsParams params, std::stop_token stop);
ToolOutcome search_meetings(const McpContext& context, SearchMeetingsParams params, std::stop_token stop);

}  // namespace orlavine::mcp
