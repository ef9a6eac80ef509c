// The record store: one record file per meeting in the notes folder. Nothing is
// kept in memory between calls and no event is sent; callers announce changes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "session/record.h"

namespace orlavine::session {

// "Session '{}' not found." / "Sessão '{}' não encontrada.", by UI_ENGLISH.
std::string session_not_found_text(std::string_view id);

// Writes the file form to notes/{id}.json through write_atomic. Holds the
// meeting's record lock, so it never interleaves with update_session_record.
Status save_session_record(const SessionRecord& record);

// Reads and parses notes/{id}.json. The read or parse error comes back as is.
Result<SessionRecord> load_session_record(std::string_view id);

// Every record of the notes folder that reads, newest id first. Unreadable or
// unparsable files are left out; a missing folder gives an empty list.
std::vector<SessionRecord> list_session_records();

// Reads the meeting's record, lets `change` edit it and writes it back, all
// under the meeting's record lock with the file read inside the lock, so two
// updates of the same meeting (a title edit during a recording, the worker's
// state change) never lose each other's fields. An error from `change` ends
// the update without writing; `change` must not alter the id, and must not
// call the store for the same meeting (the lock is not recursive). Returns the
// record as written. A record that is gone (the meeting was deleted, which
// takes the same lock) gives the not-found text and is never written again;
// other load errors are returned unchanged.
Result<SessionRecord> update_session_record(std::string_view id,
                                            const std::function<Status(SessionRecord&)>& change);

// Runs `work` while holding the meeting's record lock, the lock every record
// write and the meeting's deletion take. `work` must not call the store for
// the same meeting.
void with_session_record_lock(std::string_view id, const std::function<void()>& work);

// Tests: called with the meeting's id on the thread that ran `work` in
// with_session_record_lock, once it has let the lock go (none by default).
using RecordLockReleasedHook = void (*)(std::string_view id);
void set_record_lock_released_hook(RecordLockReleasedHook hook);

// Runs `write` under the meeting's record lock when the record exists; false,
// without running it, when the meeting is gone, so that a file written after
// a deletion does not bring back part of the meeting.
Result<bool> write_if_session_exists(std::string_view id, const std::function<Status()>& write);

// A new meeting id for a meeting that started at `started_at` (Unix seconds),
// claimed by creating its record file, empty, so no other caller takes it:
// the first "{local start second}-000" to "-999" that no file of the library
// uses and `taken` does not name, else an id of now. The caller writes the
// record, or removes the file when it gives the id up.
Result<std::string> reserve_session_id(double started_at,
                                       const std::function<bool(std::string_view)>& taken = {});

// Sets the title exactly as given. A record that doesn't load gives the
// not-found text; a failed write gives the write error.
Result<SessionRecord> set_session_title(std::string_view id, std::string_view title);

// What set_session_title_over gives: the record as written, or, when the
// title had changed from the one the caller read, the record as it stands
// (nothing written).
struct TitleChange {
  SessionRecord record;
  bool conflict = false;
};

// set_session_title for a caller that read the title `base` first: under the
// record lock the stored title is compared with it, and a stored title that
// differs is left as it is. No `base` sets the title whatever it is. The same
// not-found text as set_session_title when the record doesn't load.
Result<TitleChange> set_session_title_over(std::string_view id, std::string_view title,
                                           const std::optional<std::string>& base);

struct RecoverableChannel {
  std::string channel;  // "voce" or "outros"
  std::filesystem::path path;
  bool operator==(const RecoverableChannel&) const = default;
};

// Recordings worth transcribing after a crash: the channels whose WAV file is
// larger than 1024 bytes (more than a bare header), "voce" first.
std::vector<RecoverableChannel> find_recoverable_channels(std::string_view id);

}  // namespace orlavine::session
