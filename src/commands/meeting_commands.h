// The meeting commands of the web interface: list, open, rename, replace the
// transcript, delete, write the note, and read and write the private notes.
// Each body takes its arguments already read by the dispatcher and answers
// with the reply's JSON text or the error text. Every body that takes a
// meeting id refuses one that is not a plain file-name component with the
// not-found text before any file is touched.
#pragma once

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

// Sets the title exactly as given; the compact record. Wakes the sync.
CommandResult update_title(std::string_view id, std::string_view title);

// Writes the transcript files from the segments as given; the detail read
// back. Wakes the sync.
CommandResult update_transcript(std::string_view id, const std::vector<session::Segment>& segments);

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
// Wakes the sync.
CommandResult update_private_notes(std::string_view id, std::string_view notes);

}  // namespace orlavine::commands
