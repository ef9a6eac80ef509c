/*
 * Lists, creates, changes and deletes meeting folders, and puts meetings into them or takes them
 * out, through the session store, whose outcome becomes the tool's JSON answer. A change that
 * succeeds is announced before its answer is built; a refused or failed one announces nothing.
 * Changes to an existing folder carry base values, what the caller last read, and may come back
 * with the folder as it stands instead. Listings share one kept answer, guarded by a mutex and
 * made again when the store hands out a different list.
 */
#include "mcp/tools_folders.h"

#include <mutex>
#include <string>

#include "core/text.h"
#include "session/folders.h"

namespace orlavine::mcp {
namespace {

Json folder_value(const session::Folder& folder) { return Json(session::folder_to_value(folder)); }

// A change refused because the folder is no longer as the assistant read it:
// nothing was written, and the folder comes back as it stands.
ToolOutcome stale_reply(const session::Folder& current) {
  // A conflict goes out as a result, not as a tool error, so the caller tells it from a finished
  // change by the `conflict` key.
  return ToolOutcome::result(json_tool_result(Json{{"conflict", true}, {"folder", folder_value(current)}}));
}

// The reply of the two membership tools, after both events.
ToolOutcome membership_reply(const McpContext& context, Result<session::FolderChange> change,
                             std::string_view meeting_id, const std::optional<session::Folder>& stale) {
  // Looked at before the change's own status: a conflict is answered with the folder even when
  // `change` holds an error.
  if (stale) return stale_reply(*stale);
  if (!change.ok()) return ToolOutcome::failure(change.error().short_text());
  notify_folders_changed(context);
  notify_session_changed(context, meeting_id);
  return ToolOutcome::result(json_tool_result(Json{{"folder_id", change->folder.id},
                                                   {"folder_title", change->folder.title},
                                                   {"outcome", session::folder_outcome_name(change->outcome)}}));
}

}  // namespace

namespace {

// The listing's answer is kept with the list it was made from: at 20,000
// meetings it is over half a megabyte, and making it again for an unchanged
// list was most of the call.
std::string folders_answer() {
  static std::mutex mutex;
  static session::SharedFolders answered_from;
  static std::string answer;
  const session::SharedFolders listed = session::folders_listed();
  {
    std::lock_guard lock(mutex);
    // Copied out while the lock is held, since another call may replace the kept text right after.
    if (answered_from == listed) return answer;
  }
  // Built without the lock, so calls that find the kept answer do not wait for this work. Two
  // calls may build at once and the last to finish is kept; if that one had the older list, the
  // next call sees the mismatch and builds again.
  Json folders = Json::array();
  for (const session::Folder& f : *listed) {
    folders.push_back(Json{{"id", f.id},
                           {"title", f.title},
                           {"description", f.description},
                           {"meeting_count", f.session_ids.size()},
                           {"meeting_ids", f.session_ids}});
  }
  std::string made = json_tool_result(Json{{"folders", std::move(folders)}});
  std::lock_guard lock(mutex);
  // List and answer change under one lock, or a call could match the new list and get the old
  // text.
  answered_from = listed;
  answer = made;
  return made;
}

}  // namespace

ToolOutcome list_meeting_folders(const McpContext&, std::stop_token) {
  return ToolOutcome::result(folders_answer());
}

void prepare_meeting_folders_answer() { (void)folders_answer(); }

ToolOutcome create_folder(const McpContext& context, CreateFolderParams params, std::stop_token) {
  auto change = session::folders_create(params.title, params.description.value_or(""));
  if (!change.ok()) return ToolOutcome::failure(change.error().short_text());
  notify_folders_changed(context);
  return ToolOutcome::result(json_tool_result(
      Json{{"folder", folder_value(change->folder)}, {"outcome", session::folder_outcome_name(change->outcome)}}));
}

ToolOutcome update_folder(const McpContext& context, UpdateFolderParams params, std::stop_token) {
  // Only two absent values are turned away; an empty text counts as passed and is left to the
  // store.
  if (!params.title && !params.description) return ToolOutcome::failure("Pass title, description or both.");
  std::optional<session::Folder> stale;
  // The base values travel with the change instead of being compared here, where the folder could
  // change between the look and the write.
  auto folder = session::folders_update(params.folder_id, params.title, params.description,
                                        {.title = params.base_title, .description = params.base_description}, &stale);
  if (stale) return stale_reply(*stale);
  if (!folder.ok()) return ToolOutcome::failure(folder.error().short_text());
  notify_folders_changed(context);
  return ToolOutcome::result(json_tool_result(Json{{"folder", folder_value(*folder)}}));
}

ToolOutcome delete_folder(const McpContext& context, FolderIdParams params, std::stop_token) {
  std::optional<session::Folder> stale;
  auto deleted = session::folders_delete(params.folder_id, {.title = params.base_title}, &stale);
  if (stale) return stale_reply(*stale);
  if (!deleted.ok()) return ToolOutcome::failure(deleted.error().short_text());
  notify_folders_changed(context);
  return ToolOutcome::result(json_tool_result(Json{{"deleted", params.folder_id}}));
}

ToolOutcome add_meeting_to_folder(const McpContext& context, FolderMeetingParams params, std::stop_token) {
  // One trimmed copy serves both the store and the event, so they name the same meeting; the
  // folder id goes on as sent.
  const std::string meeting_id(trim(params.meeting_id));
  std::optional<session::Folder> stale;
  auto change = session::folders_add_session(params.folder_id, meeting_id, {.holds_session = params.base_in_folder}, &stale);
  return membership_reply(context, std::move(change), meeting_id, stale);
}

ToolOutcome remove_meeting_from_folder(const McpContext& context, FolderMeetingParams params, std::stop_token) {
  const std::string meeting_id(trim(params.meeting_id));
  std::optional<session::Folder> stale;
  auto change =
      session::folders_remove_session(params.folder_id, meeting_id, {.holds_session = params.base_in_folder}, &stale);
  return membership_reply(context, std::move(change), meeting_id, stale);
}

}  // namespace orlavine::mcp
