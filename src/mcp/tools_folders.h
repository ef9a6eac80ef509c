// The six folder tools: each one store operation, then the events.
#pragma once

#include <stop_token>

#include "mcp/params.h"
#include "mcp/tools.h"

namespace orlavine::mcp {

ToolOutcome list_meeting_folders(const McpContext& context, std::stop_token stop);
// Makes list_meeting_folders' answer ahead of its first call, so that a call
// during the start finds it made.
void prepare_meeting_folders_answer();
ToolOutcome create_folder(const McpContext& context, CreateFolderParams params, std::stop_token stop);
ToolOutcome update_folder(const McpContext& context, UpdateFolderParams params, std::stop_token stop);
ToolOutcome delete_folder(const McpContext& context, FolderIdParams params, std::stop_token stop);
ToolOutcome add_meeting_to_folder(const McpContext& context, FolderMeetingParams params, std::stop_token stop);
ToolOutcome remove_meeting_from_folder(const McpContext& context, FolderMeetingParams params, std::stop_token stop);

}  // namespace orlavine::mcp
