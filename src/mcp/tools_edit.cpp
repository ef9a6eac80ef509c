#include "mcp/tools_edit.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"
#include "mcp/meeting_json.h"
#include "session/detail.h"
#include "session/files.h"
#include "session/private_notes.h"
#include "session/store.h"
#include "session/transcript.h"
#include "sync/sync_run.h"

namespace orlavine::mcp {
namespace {

std::vector<std::string> distinct_speakers(const std::vector<session::Segment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) {
    if (std::find(out.begin(), out.end(), s.speaker) == out.end()) out.push_back(s.speaker);
  }
  return out;
}

// The private notes as they stand; left as they are when unreadable.
Result<std::string> read_private_notes(const FilePlace& place) {
  auto text = session::read_private_notes_at(place);
  if (!text.ok()) {
    return Err(fmt::format("The private notes of this meeting could not be read as UTF-8 text ({}); they were "
                           "left as they are.",
                           text.error().short_text()));
  }
  return text;
}

}  // namespace

std::string apply_notes_operations(std::string_view current, const std::vector<NotesOperation>& operations) {
  std::string notes(trim(current));
  for (const NotesOperation& op : operations) {
    const std::string_view text = trim(op.text);
    if (text.empty()) continue;
    if (notes.empty()) {
      notes = text;
    } else if (op.op == NotesOp::Append) {
      notes = fmt::format("{}\n\n{}", notes, text);
    } else {
      notes = fmt::format("{}\n\n{}", text, notes);
    }
  }
  return notes;
}

ToolOutcome update_private_notes(const McpContext& context, UpdatePrivateNotesParams params, std::stop_token) {
  auto record = session::load_session_record(trim(params.meeting_id));
  if (!record.ok()) return ToolOutcome::failure(meeting_not_found(params.meeting_id));
  if (params.operations.empty() || params.operations.size() > MAX_NOTES_OPERATIONS) {
    return ToolOutcome::failure(fmt::format("Pass between 1 and {} operations.", MAX_NOTES_OPERATIONS));
  }
  for (const NotesOperation& op : params.operations) {
    if (count_chars(op.text) > MAX_NOTES_TEXT_CHARS) {
      return ToolOutcome::failure(
          fmt::format("Each operation's text must be at most {} characters.", MAX_NOTES_TEXT_CHARS));
    }
  }
  const std::string id = record->id;
  if (!session::load_session_record(id).ok()) return ToolOutcome::failure(session::session_not_found_text(id));
  if (!session::private_notes_path(id).ok()) return ToolOutcome::failure(session::session_not_found_text(id));

  std::string notes;
  std::optional<std::string> failed;
  // The meeting's lock first, as every save of the user's and the sync's
  // writes of the meeting take it.
  session::with_session_record_lock(id, [&] {
    auto guard = session::PRIVATE_NOTES_LOCK.lock_even_if_poisoned();
    // Read and written at one place: an append made to one copy of the
    // notes lands in that copy, whatever the user's link to it leads to by
    // the time of the write.
    auto place = session::private_notes_place(id);
    if (!place.ok()) {
      failed = place.error().short_text();
      return;
    }
    auto current = read_private_notes(*place);
    if (!current.ok()) {
      failed = current.error().short_text();
      return;
    }
    notes = apply_notes_operations(*current, params.operations);
    if (auto written = place->write_atomic(notes); !written.ok()) failed = written.error().short_text();
  });
  if (failed) return ToolOutcome::failure(*failed);
  sync::record_user_edit(id);
  notify_session_changed(context, id);
  return ToolOutcome::result(json_tool_result(Json{{"meeting_id", id}, {"private_notes", notes}}));
}

ToolOutcome rename_meeting(const McpContext& context, RenameMeetingParams params, std::stop_token) {
  const std::string_view title = trim(params.title);
  if (title.empty()) return ToolOutcome::failure("title cannot be empty.");
  auto record = session::load_session_record(trim(params.meeting_id));
  if (!record.ok()) return ToolOutcome::failure(meeting_not_found(params.meeting_id));
  // Through the meeting's record lock, so a save by the worker in between
  // neither loses the title nor gets its own state written over. A title read
  // before another writer changed it is compared under the same lock.
  auto saved = session::set_session_title_over(record->id, title, params.base_title);
  if (!saved.ok()) return ToolOutcome::failure(saved.error().short_text());
  if (saved->conflict) {
    return ToolOutcome::result(
        json_tool_result(Json{{"conflict", true}, {"meeting", meeting_summary_json(context, saved->record)}}));
  }
  sync::record_user_edit(saved->record.id);
  notify_session_changed(context, saved->record.id);
  return ToolOutcome::result(json_tool_result(meeting_summary_json(context, saved->record)));
}

ToolOutcome rename_speaker(const McpContext& context, RenameSpeakerParams params, std::stop_token) {
  auto record = session::load_session_record(trim(params.meeting_id));
  if (!record.ok()) return ToolOutcome::failure(meeting_not_found(params.meeting_id));
  const std::string from(trim(params.from));
  const std::string to(trim(params.to));
  if (to.empty() || to == from) return ToolOutcome::failure("`to` must be a non-empty name different from `from`.");
  const std::string id = record->id;

  // The transcript is rewritten under the meeting's record lock, and only
  // while no transcription owns it: the worker or a re-transcription would
  // otherwise write its own transcript over the new names a moment later.
  std::size_t changed = 0;
  std::vector<std::string> speakers;
  std::optional<std::string> refusal;
  static constexpr std::string_view kBusy =
      "This meeting is still being transcribed; rename the speaker once it is done.";
  if (context.sessions) {
    auto manager = session::lock_session_manager(*context.sessions);
    if (manager->transcribing.count(id) > 0 || (manager->current && manager->current->id == id)) {
      return ToolOutcome::failure(std::string(kBusy));
    }
  }
  // A transcription that starts after the look above marks the record first,
  // under the same record lock as this change. The record itself is only
  // read: the change is the transcript's alone, so it is made whole or not at
  // all.
  auto written = session::write_if_session_exists(id, [&]() -> Status {
    auto stored = session::load_session_record(id);
    if (stored.ok() &&
        (stored->state == session::SessionState::Processing || stored->state == session::SessionState::Recording)) {
      refusal = std::string(kBusy);
      return Err(*refusal);
    }
    const std::vector<session::Segment> before = session::load_segments(id);
    std::vector<session::Segment> segments = before;
    for (auto& s : segments) {
      if (s.speaker == from) {
        s.speaker = to;
        ++changed;
      }
    }
    if (changed == 0) {
      const auto labels = distinct_speakers(segments);
      std::string joined;
      for (std::size_t i = 0; i < labels.size(); ++i) joined += (i == 0 ? "" : ", ") + labels[i];
      refusal = fmt::format("No utterance by '{}'. Speakers in this meeting: {}.", from, joined);
      return Err(*refusal);
    }
    if (auto status = session::write_transcript(id, segments); !status.ok()) {
      // The transcript is two files; one written without the other would be
      // a change half made.
      (void)session::write_transcript(id, before);
      return status;
    }
    speakers = distinct_speakers(segments);
    return Ok();
  });
  if (refusal) return ToolOutcome::failure(*refusal);
  if (!written.ok()) return ToolOutcome::failure(written.error().short_text());
  // The record went away between the two looks.
  if (!*written) return ToolOutcome::failure(session::session_not_found_text(id));
  sync::record_user_edit(id);
  notify_session_changed(context, id);
  return ToolOutcome::result(
      json_tool_result(Json{{"meeting_id", id}, {"speakers", speakers}, {"utterances_changed", changed}}));
}

}  // namespace orlavine::mcp
