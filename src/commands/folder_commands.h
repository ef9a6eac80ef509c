// The folder commands of the web interface. After every successful change the
// windows hear "folders:update" and the sync is woken, whether or not the
// store reported an actual change.
#pragma once

#include <string>
#include <string_view>

#include "commands/command_result.h"
#include "platform/event_sink.h"
#include "session/folders.h"

namespace orlavine::commands {

// "folders:update" with a null payload to every window, then kick_sync.
void emit_folders_update(platform::EventSink& events);

// {"id":..,"title":..,"description":..,"created_at":..,"session_ids":[..]}
std::string serialize_folder_compact(const session::Folder& folder);

// Every folder in file order. Never fails.
CommandResult list_folders();
// A new folder, or the one whose title already matches ignoring case.
CommandResult create_folder(platform::EventSink& events, std::string_view title);
CommandResult rename_folder(platform::EventSink& events, std::string_view id, std::string_view title);
// null.
CommandResult delete_folder(platform::EventSink& events, std::string_view id);
// null. The meeting id must be a plain file-name component and its record must load.
CommandResult add_session_to_folder(platform::EventSink& events, std::string_view folder_id,
                                    std::string_view session_id);
// null, also when the meeting was not in the folder.
CommandResult remove_session_from_folder(platform::EventSink& events, std::string_view folder_id,
                                         std::string_view session_id);

}  // namespace orlavine::commands
