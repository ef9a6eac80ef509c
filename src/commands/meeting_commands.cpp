/*
 * Carries out the meeting commands: checks the id, calls the session store and writes the reply as
 * JSON text. The saves share one path: the write is tried against the caller's base, a conflict
 * returns early with the stored part, and only a save that went through is recorded as a user edit
 * and wakes the sync, in that order. Deletion turns this round and records itself before it
 * touches the files. The reads leave the sync alone.
 */
#include "commands/meeting_commands.h"

#include "commands/current_recording.h"
#include "commands/private_notes.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "session/deletion.h"
#include "session/detail.h"
#include "session/file_caches.h"
#include "session/files.h"
#include "session/ids.h"
#include "session/record.h"
#include "session/store.h"
#include "sync/sync_loop.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"

namespace orlavine::commands {
namespace {

Error not_found(std::string_view id) { return Error(session::session_not_found_text(id)); }

// The outer message only: the interface shows a single text.
Error short_error(const Error& error) { return Error(error.short_text()); }

CommandResult detail_reply(Result<session::SessionDetail> detail) {
  if (!detail) return Err(short_error(detail.error()));
  return session::session_detail_to_json(*detail);
}

// The records as list_sessions gives them: a JSON array of compact records.
std::string records_reply(const std::vector<session::SharedRecord>& records) {
  std::string out = "[";
  bool first = true;
  for (const auto& record : records) {
    if (!first) out += ',';
    first = false;
    // Appends to `out`, so the whole array grows in one string.
    session::serialize_session_meta(*record, out);
  }
  out += ']';
  return out;
}

}  // namespace

CommandResult list_sessions() { return records_reply(session::library_records()); }

CommandResult get_session_records(const std::vector<std::string>& ids) {
  return records_reply(session::library_records(ids));
}

CommandResult get_session(std::string_view id) {
  if (!session::is_plain_session_id(id)) return Err(not_found(id));
  return detail_reply(session::load_session_detail(id));
}

CommandResult update_title(std::string_view id, std::string_view title, const std::optional<std::string>& base) {
  if (!session::is_plain_session_id(id)) return Err(not_found(id));
  auto change = session::set_session_title_over(id, title, base);
  if (!change) return Err(short_error(change.error()));
  std::string out;
  // Written out before the conflict check because both replies need it: the new record after a
  // save, the stored one after a refusal.
  session::serialize_session_meta(change->record, out);
  if (change->conflict) return conflict_reply("record", out);
  sync::record_user_edit(id);
  sync::kick_sync();
  return out;
}

CommandResult update_transcript(std::string_view id, const std::vector<session::Segment>& segments,
                                const std::optional<std::vector<session::Segment>>& base) {
  if (!session::is_plain_session_id(id)) return Err(not_found(id));
  // A placeholder, as a Result must hold something; both branches below replace it before it is
  // read.
  Result<session::SessionDetail> detail = Err(not_found(id));
  if (base) {
    // Compared and written under the record lock, which the assistant's
    // renames and the transcription's writes of the same files also take.
    bool stale = false;
    // Three outcomes come back: an error, false when the meeting no longer exists, and true when
    // the callback ran. The callback answers Ok for a stale base too, so `stale` is what tells a
    // refusal from a write.
    auto written = session::write_if_session_exists(id, [&]() -> Status {
      if (session::load_segments(id) != *base) {
        stale = true;
        return Ok();
      }
      return session::write_transcript(id, segments);
    });
    if (!written) return Err(short_error(written.error()));
    if (!*written) return Err(not_found(id));
    // Read after the comparison has finished, so a conflict reply shows the meeting as it stands
    // now, which may be newer than the segments compared.
    detail = session::load_session_detail(id);
    if (stale) {
      if (!detail) return Err(short_error(detail.error()));
      return conflict_reply("detail", session::session_detail_to_json(*detail));
    }
  } else {
    detail = session::replace_transcript(id, segments);
  }
  if (!detail) return Err(short_error(detail.error()));
  sync::record_user_edit(id);
  sync::kick_sync();
  return session::session_detail_to_json(*detail);
}

std::string meeting_being_recorded_text() {
  return tr("Esta reunião está sendo gravada. Pare a gravação antes de excluí-la.",
            "This meeting is being recorded. Stop the recording before deleting it.");
}

CommandResult delete_session(std::string_view id, const Clock& clock) {
  if (!session::is_plain_session_id(id)) return Err(not_found(id));
  // Must come before the tombstone: a refused deletion may leave no mark in the sync state.
  if (CURRENT_RECORDING_ID.is(id)) return Err(meeting_being_recorded_text());
  const auto since_epoch = clock.wall_now().time_since_epoch();
  // A clock set before 1970 counts as 0. Otherwise the time is cut to whole milliseconds: 1.5 s
  // gives 1500.
  const long long now_ms =
      since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // Recorded before the files go, so that if the program ends in between, the deletion is still
  // known to the sync.
  sync::record_deletion(id, now_ms);
  sync::kick_sync();
  session::delete_session_files(id);
  return std::string("true");
}

CommandResult get_private_notes(std::string_view id) {
  if (!session::is_plain_session_id(id)) return Err(not_found(id));
  std::string out;
  auto path = session::private_notes_path(id);
  // A failed path and a failed read both end up as an error in `text`, which becomes the empty
  // string below. The caller can't tell missing notes from empty ones.
  auto text = path ? read_text_file(*path) : Result<std::string>(path.error());
  append_json_string(out, text ? *text : std::string());
  return out;
}

CommandResult update_private_notes(std::string_view id, std::string_view notes,
                                   const std::optional<std::string>& base) {
  if (!session::is_plain_session_id(id)) return Err(not_found(id));
  // Loaded only to prove that the meeting exists, so no notes are written for one that is gone.
  // Whatever the reason it doesn't load, the answer is not-found.
  if (!session::load_session_record(id)) return Err(not_found(id));
  std::optional<std::string> stale;
  const Status written = session::write_private_notes_over(id, notes, base, stale);
  if (!written) return Err(short_error(written.error()));
  // Tests whether a text was handed back, not whether it has content: stored notes that are empty
  // still make a conflict.
  if (stale) {
    std::string current;
    // conflict_reply takes JSON text, so the raw notes have to be quoted and escaped first.
    append_json_string(current, *stale);
    return conflict_reply("notes", current);
  }
  sync::record_user_edit(id);
  sync::kick_sync();
  return std::string("null");
}

}  // namespace orlavine::commands
