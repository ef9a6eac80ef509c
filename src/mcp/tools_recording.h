// Recording control and re-transcription: the tools go through the same
// cores as the web interface's commands and the tray.
#pragma once

#include <stop_token>

#include "mcp/params.h"
#include "mcp/tools.h"

namespace orlavine::mcp {

ToolOutcome get_recording_status(const McpContext& context, std::stop_token stop);
ToolOutcome start_recording(const McpContext& context, std::stop_token stop);
ToolOutcome stop_recording(const McpContext& context, std::stop_token stop);
ToolOutcome retranscribe_meeting(const McpContext& context, MeetingIdParams params, std::stop_token stop);

}  // namespace orlavine::mcp
