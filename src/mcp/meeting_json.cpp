#include "mcp/meeting_json.h"

#include <algorithm>
#include <cmath>

#include "search/dates.h"
#include "session/files.h"
#include "session/participants.h"

namespace orlavine::mcp {
namespace {

bool has_transcript(std::string_view id) {
  // The path comes from the store's id check, like every path made from an id.
  const auto path = session::transcript_json_path(id);
  return path.ok() && session::metadata_readable(*path);
}

}  // namespace

Json meeting_summary_json(const McpContext& context, const session::SessionRecord& record) {
  return meeting_summary_json(context.folders ? context.folders() : std::vector<search::FolderRef>(), record);
}

Json meeting_summary_json(const std::vector<search::FolderRef>& folders, const session::SessionRecord& record) {
  Json out = Json::object();
  const auto date = search::session_local_date(record.id);
  out["date"] = date ? Json(*date) : Json(nullptr);
  const double minutes = std::round(record.duration_seconds / 60.0);  // halves away from zero
  out["duration_minutes"] = std::isfinite(minutes) ? Json(minutes) : Json(nullptr);
  Json in_folders = Json::array();
  for (const search::FolderRef& f : folders) {
    if (std::find(f.session_ids.begin(), f.session_ids.end(), record.id) != f.session_ids.end()) {
      in_folders.push_back(Json{{"id", f.id}, {"title", f.title}});
    }
  }
  out["folders"] = std::move(in_folders);
  out["has_summary"] = record.has_summary;
  out["has_transcript"] = has_transcript(record.id);
  out["id"] = record.id;
  Json participants = Json::array();
  if (auto roster = session::load_participant_roster(record.id)) {
    for (std::string& name : *roster) participants.push_back(std::move(name));
  }
  out["participants"] = std::move(participants);
  // A finished meeting whose transcript lacks pieces says which, so an
  // assistant can tell the user and offer the re-transcription.
  if (record.failed_pieces) out["failed_pieces"] = session::failed_pieces_to_value(*record.failed_pieces);
  out["state"] = session::session_state_name(record.state);
  out["title"] = record.title;
  return out;
}

}  // namespace orlavine::mcp
