// The meeting metadata object every tool that names meetings returns.
#pragma once

#include "core/json.h"
#include "mcp/tools.h"
#include "search/folder_source.h"
#include "session/record.h"

namespace orlavine::mcp {

// date, duration_minutes, folders, has_summary, has_transcript, id,
// participants, state, title. Never fails: what cannot be read counts as absent.
Json meeting_summary_json(const McpContext& context, const session::SessionRecord& record);
// The same with the folders already read, for a tool that names many meetings.
Json meeting_summary_json(const std::vector<search::FolderRef>& folders, const session::SessionRecord& record);

}  // namespace orlavine::mcp
