#include "session/private_notes.h"

#include "core/fs.h"
#include "session/files.h"

namespace orlavine::session {

PoisonableMutex<PrivateNotesFiles> PRIVATE_NOTES_LOCK;

Status write_private_notes(std::string_view id, std::string_view notes) {
  const auto path = TRY(private_notes_path(id));
  auto guard = PRIVATE_NOTES_LOCK.lock_even_if_poisoned();
  return write_atomic(path, notes);
}

}  // namespace orlavine::session
