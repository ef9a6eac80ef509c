// The user's private notes of a meeting, notes/{id}.private.md: every writer
// of the file in the process (the meeting page's autosave, the assistant's
// notes tool, the synchronisation pull, the package import) goes through the
// one lock here, so a read-modify-write never loses a write that landed
// between its read and its write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/fs.h"
#include "core/poisonable_mutex.h"

namespace orlavine::session {

// Guards the files, not memory: a holder that failed leaves nothing
// half-changed in memory, so later users take it even when broken
// (`lock_even_if_poisoned`).
struct PrivateNotesFiles {};
extern PoisonableMutex<PrivateNotesFiles> PRIVATE_NOTES_LOCK;

// Writes the notes exactly as given through write_atomic, holding
// PRIVATE_NOTES_LOCK. An id that is not a plain name gets the missing-file
// error and touches nothing. Callers that read, change and write back take
// the lock themselves around all three instead.
Status write_private_notes(std::string_view id, std::string_view notes);

// The notes as stored: a missing file is no notes; a file that is there but
// cannot be read as UTF-8 text is an error, since writing over it would lose it.
Result<std::string> read_private_notes(std::string_view id);

// The notes file of `id`, found once for a read-modify-write: what is read
// from it is written back to that very file, in its own folder, even when the
// user's link to it is re-aimed between the two (a switch of their dotfiles).
// The missing-file error for an id that is not a plain name.
Result<FilePlace> private_notes_place(std::string_view id);
// read_private_notes at a place found once.
Result<std::string> read_private_notes_at(const FilePlace& place);

// The user's save of the notes: only while the file still holds `base` (a
// missing file holds ""), compared and written under the meeting's record
// lock and PRIVATE_NOTES_LOCK, in that order. When it holds
// something else nothing is written and `stale` gets what it holds. Without a
// base, as write_private_notes.
Status write_private_notes_over(std::string_view id, std::string_view notes, const std::optional<std::string>& base,
                                std::optional<std::string>& stale);

}  // namespace orlavine::session
