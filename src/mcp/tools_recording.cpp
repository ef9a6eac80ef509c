#include "mcp/tools_recording.h"

#include <fmt/core.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/recording.h"
#include "commands/retranscribe.h"
#include "core/log.h"
#include "core/text.h"
#include "mcp/meeting_json.h"
#include "session/file_caches.h"
#include "session/record.h"
#include "session/store.h"

namespace orlavine::mcp {
namespace {

// The application parts the recording tools need; a server started without
// them (some tests) has nothing to record with.
bool can_record(const McpContext& context) { return context.recording && context.sessions && context.config; }

constexpr std::string_view kNoRecorder = "Recording is not available in this server.";

// The stored records in the "processing" state, newest first. The library's
// own records, looked at where they are (a copy of each, summary and all,
// would only be thrown away), once the start has read them; until then, so
// that the status never waits for that reading, the records of the meetings
// this process has queued or is transcribing, each read from its own file:
// those of an earlier process are not being transcribed until recovery has
// queued them again, which marks them so.
std::vector<session::SharedRecord> processing_records(const McpContext& context) {
  std::vector<session::SharedRecord> out;
  if (!context.sessions || !context.library_warm || context.library_warm()) {
    for (const session::SharedRecord& r : session::library_records()) {
      if (r->state == session::SessionState::Processing) out.push_back(r);
    }
    return out;
  }
  std::set<std::string, std::greater<>> ids;
  {
    auto manager = session::lock_session_manager(*context.sessions);
    ids.insert(manager->transcribing.begin(), manager->transcribing.end());
  }
  for (const std::string& id : ids) {
    auto record = session::load_session_record(id);
    if (record && record->state == session::SessionState::Processing) {
      out.push_back(std::make_shared<const session::SessionRecord>(std::move(record).value()));
    }
  }
  return out;
}

}  // namespace

ToolOutcome get_recording_status(const McpContext& context, std::stop_token) {
  Json reply = Json::object();
  reply["state"] = "idle";
  reply["recording"] = nullptr;
  reply["teams_call_detected"] = false;
  if (can_record(context)) {
    const commands::RecordingStatus status = commands::recording_status_core(*context.recording, *context.sessions);
    reply["state"] = status.state;
    reply["recording"] = status.session ? session::session_record_to_value(*status.session) : Json(nullptr);
    reply["teams_call_detected"] = status.call_active;
  }
  Json processing = Json::array();
  for (const session::SharedRecord& r : processing_records(context)) {
    processing.push_back(Json{{"id", r->id}, {"title", r->title}, {"progress", r->progress}});
  }
  reply["processing"] = std::move(processing);
  return ToolOutcome::result(json_tool_result(reply));
}

ToolOutcome start_recording(const McpContext& context, std::stop_token) {
  if (!can_record(context)) return ToolOutcome::failure(std::string(kNoRecorder));
  auto reply = commands::start_recording_core(*context.recording, *context.config, *context.sessions);
  if (!reply.ok()) return ToolOutcome::failure(reply.error().short_text());
  // The one reply that keeps its fields in declaration order.
  return ToolOutcome::result(json_pretty(OrderedJson::parse(commands::start_recording_reply_json(*reply))));
}

ToolOutcome stop_recording(const McpContext& context, std::stop_token) {
  if (!can_record(context)) return ToolOutcome::failure(std::string(kNoRecorder));
  auto record = commands::stop_recording_core(*context.recording, *context.sessions);
  if (!record.ok()) return ToolOutcome::failure(record.error().short_text());
  return ToolOutcome::result(json_tool_result(meeting_summary_json(context, *record)));
}

ToolOutcome retranscribe_meeting(const McpContext& context, MeetingIdParams params, std::stop_token) {
  auto record = session::load_session_record(trim(params.meeting_id));
  if (!record.ok()) return ToolOutcome::failure(meeting_not_found(params.meeting_id));
  const std::string id = record->id;
  if (session::find_recoverable_channels(id).empty()) {
    return ToolOutcome::failure("This meeting has no saved audio to transcribe.");
  }
  if (!context.sessions || !context.config) return ToolOutcome::failure("This meeting is already being transcribed.");
  {
    auto manager = session::lock_session_manager(*context.sessions);
    // Its files are still growing and the recording ends in a transcription of its own.
    if (manager->current && manager->current->id == id) {
      return ToolOutcome::failure("This meeting is being recorded; stop the recording before transcribing it again.");
    }
    if (manager->transcribing.count(id) > 0) return ToolOutcome::failure("This meeting is already being transcribed.");
  }

  auto body = [context, id](std::stop_token stop) {
    auto done = commands::retranscribe_session_core(id, *context.config, context.account_token, *context.sessions,
                                                    *context.clock, stop);
    if (!done.ok()) logf("mcp", "retranscribe {}: {}", id, done.error().short_text());
    notify_session_changed(context, id);
  };
  notify_session_changed(context, id);
  if (context.spawn) {
    context.spawn("mcp-retranscribe", std::move(body));
  } else {
    body(std::stop_token());
  }
  return ToolOutcome::result(json_tool_result(Json{{"meeting_id", id}, {"status", "started"}}));
}

}  // namespace orlavine::mcp
