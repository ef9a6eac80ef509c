// The folder commands of the web interface. After every successful change the
// windows hear "folders:update" and the sync is woken, whether or not the
// store reported an actual change.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A tag of a folder's members: two lists have the same tag when they hold
// the same ids in the same order (a digest of them).
std::string folder_members_tag(const std::vector<std::string>& session_ids);

// Every folder in file order, as list_folders gives it with a last key
// "members", the tag of its members; `session_ids` is left out of a folder
// whose members `known` (folder id -> tag, what the caller holds) already
// tags as they are. A window kept current by "folders:update" so reads the
// members of the folders that changed, not the library's. Never fails.
CommandResult list_folders_changed(const std::map<std::string, std::string>& known);
// A new folder, or the one whose title already matches ignoring case.
CommandResult create_folder(platform::EventSink& events, std::string_view title);

// The changes below take an optional base, what the window read: for a rename
// or a deletion the folder's title, for a meeting in or out the meeting's
// membership of the folder (true: it was in it). When the folder no longer
// matches it, nothing is written and the reply is {"conflict":true,"folder":..}
// with the folder as it stands; the windows hear "folders:update" so they show
// the folders anew (the sync is not woken: nothing changed). Without a base
// they change the folder as it stands.
CommandResult rename_folder(platform::EventSink& events, std::string_view id, std::string_view title,
                            const std::optional<std::string>& base = std::nullopt);
// null.
CommandResult delete_folder(platform::EventSink& events, std::string_view id,
                            const std::optional<std::string>& base = std::nullopt);
// null. The meeting id must be a plain file-name component and its record must load.
CommandResult add_session_to_folder(platform::EventSink& events, std::string_view folder_id,
                                    std::string_view session_id, std::optional<bool> base = std::nullopt);
// null, also when the meeting was not in the folder.
CommandResult remove_session_from_folder(platform::EventSink& events, std::string_view folder_id,
                                         std::string_view session_id, std::optional<bool> base = std::nullopt);

}  // namespace orlavine::commands
