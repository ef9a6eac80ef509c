// The tools that add to a meeting: private notes, a new title, a speaker's name.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "mcp/params.h"
#include "mcp/tools.h"

namespace orlavine::mcp {

inline constexpr std::size_t MAX_NOTES_OPERATIONS = 20;
inline constexpr std::size_t MAX_NOTES_TEXT_CHARS = 20000;

// The notes after the operations: the current notes trimmed, then each
// non-blank text, trimmed, after (append) or before (prepend) them with one
// blank line between, no final line feed.
std::string apply_notes_operations(std::string_view current, const std::vector<NotesOperation>& operations);

ToolOutcome update_private_notes(const McpContext& context, UpdatePrivateNotesParams params, std::stop_token stop);
ToolOutcome rename_meeting(const McpContext& context, RenameMeetingParams params, std::stop_token stop);
ToolOutcome rename_speaker(const McpContext& context, RenameSpeakerParams params, std::stop_token stop);

}  // namespace orlavine::mcp
