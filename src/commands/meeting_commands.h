// The meeting commands of the web interface: list, open, rename, replace the
// transcript, delete, write the note, and read and write the private notes.
// Each body takes its arguments already read by the dispatcher and answers
// with the reply's JSON text or the error text. Every body that takes a
// meeting id refuses one that is not a plain file-name component with the
// not-found text before any file is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_result.h"
#include "core/clock.h"
#include "session/transcript.h"

namespace orlavine::commands {

// Every readable record, newest first, as compact records. Never fails.
CommandResult list_sessions();

// The meeting's detail.
CommandResult get_session(std::string_view id);

// The records of `ids` exactly as list_sessions gives them, in its order: a
// window that was told these meetings changed reads what its list shows of
// them, at the cost of their number, not the library's. An id the list does
// not hold (never there, removed meanwhile, a record that no longer reads)
// is left out. Never fails.
CommandResult get_session_records(const std::vector<std::string>& ids);

// Saves against the version the caller read. A save that names its `base`
// (the title, segments or notes as the caller last read or saved them) is
// made only while the stored part still equals it; otherwise nothing is
// written and the reply is {"conflict":true, KEY: the part as it now
// stands}, so that the caller merges instead of writing over a change it has
// not seen (the assistant's, another device's, the program's own). Without a
// base the save writes as it always did.

// Sets the title exactly as given; the compact record. Wakes the sync.
// Conflict key: "record" (the compact record).
CommandResult update_title(std::string_view id, std::string_view title,
                           const std::optional<std::string>& base = std::nullopt);

// Writes the transcript files from the segments as given; the detail read
// back. Wakes the sync. Conflict key: "detail" (the meeting's detail).
CommandResult update_transcript(std::string_view id, const std::vector<session::Segment>& segments,
                                const std::optional<std::vector<session::Segment>>& base = std::nullopt);

// "Esta reunião está sendo gravada. Pare a gravação antes de excluí-la." / English.
std::string meeting_being_recorded_text();

// Leaves a tombstone in sync.json (the time from `clock`), wakes the sync,
// then removes the meeting's files and takes it out of every folder; `true`.
// Refused while the meeting is the one being recorded: its WAV files are open.
CommandResult delete_session(std::string_view id, const Clock& clock);

// The private notes, "" when the file can't be read.
CommandResult get_private_notes(std::string_view id);

// Writes the private notes exactly as given (an empty text leaves an empty
// file) under PRIVATE_NOTES_LOCK; null. The meeting's record must load.
// Wakes the sync. Conflict key: "notes" (the stored text).
CommandResult update_private_notes(std::string_view id, std::string_view notes,
                                   const std::optional<std::string>& base = std::nullopt);

}  // namespace orlavine::commands
