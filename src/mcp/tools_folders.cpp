#include "mcp/tools_folders.h"

#include "core/text.h"
#include "session/folders.h"

namespace orlavine::mcp {
namespace {

Json folder_value(const session::Folder& folder) { return Json(session::folder_to_value(folder)); }

// The reply of the two membership tools, after both events.
ToolOutcome membership_reply(const McpContext& context, Result<session::FolderChange> change,
                             std::string_view meeting_id) {
  if (!change.ok()) return ToolOutcome::failure(change.error().short_text());
  notify_folders_changed(context);
  notify_session_changed(context, meeting_id);
  return ToolOutcome::result(json_tool_result(Json{{"folder_id", change->folder.id},
                                                   {"folder_title", change->folder.title},
                                                   {"outcome", session::folder_outcome_name(change->outcome)}}));
}

}  // namespace

ToolOutcome list_meeting_folders(const McpContext&, std::stop_token) {
  Json folders = Json::array();
  for (const session::Folder& f : session::folders_list()) {
    folders.push_back(Json{{"id", f.id},
                           {"title", f.title},
                           {"description", f.description},
                           {"meeting_count", f.session_ids.size()},
                           {"meeting_ids", f.session_ids}});
  }
  return ToolOutcome::result(json_tool_result(Json{{"folders", std::move(folders)}}));
}

ToolOutcome create_folder(const McpContext& context, CreateFolderParams params, std::stop_token) {
  auto change = session::folders_create(params.title, params.description.value_or(""));
  if (!change.ok()) return ToolOutcome::failure(change.error().short_text());
  notify_folders_changed(context);
  return ToolOutcome::result(json_tool_result(
      Json{{"folder", folder_value(change->folder)}, {"outcome", session::folder_outcome_name(change->outcome)}}));
}

ToolOutcome update_folder(const McpContext& context, UpdateFolderParams params, std::stop_token) {
  if (!params.title && !params.description) return ToolOutcome::failure("Pass title, description or both.");
  auto folder = session::folders_update(params.folder_id, params.title, params.description);
  if (!folder.ok()) return ToolOutcome::failure(folder.error().short_text());
  notify_folders_changed(context);
  return ToolOutcome::result(json_tool_result(Json{{"folder", folder_value(*folder)}}));
}

ToolOutcome delete_folder(const McpContext& context, FolderIdParams params, std::stop_token) {
  if (auto deleted = session::folders_delete(params.folder_id); !deleted.ok()) {
    return ToolOutcome::failure(deleted.error().short_text());
  }
  notify_folders_changed(context);
  return ToolOutcome::result(json_tool_result(Json{{"deleted", params.folder_id}}));
}

ToolOutcome add_meeting_to_folder(const McpContext& context, FolderMeetingParams params, std::stop_token) {
  const std::string meeting_id(trim(params.meeting_id));
  return membership_reply(context, session::folders_add_session(params.folder_id, meeting_id), meeting_id);
}

ToolOutcome remove_meeting_from_folder(const McpContext& context, FolderMeetingParams params, std::stop_token) {
  const std::string meeting_id(trim(params.meeting_id));
  return membership_reply(context, session::folders_remove_session(params.folder_id, meeting_id), meeting_id);
}

}  // namespace orlavine::mcp
