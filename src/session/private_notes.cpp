#include "session/private_notes.h"

#include <filesystem>
#include <system_error>

#include "core/fs.h"
#include "session/files.h"
#include "session/store.h"

namespace orlavine::session {

PoisonableMutex<PrivateNotesFiles> PRIVATE_NOTES_LOCK;

Status write_private_notes(std::string_view id, std::string_view notes) {
  const auto path = TRY(private_notes_path(id));
  auto guard = PRIVATE_NOTES_LOCK.lock_even_if_poisoned();
  return write_atomic(path, notes);
}

Result<FilePlace> private_notes_place(std::string_view id) { return FilePlace::of(TRY(private_notes_path(id))); }

Result<std::string> read_private_notes_at(const FilePlace& place) {
  auto read = place.read();
  if (!read && read.error().os_code() == ENOENT) return std::string();
  if (!read) return Err(std::move(read).error());
  return std::move(read->text);
}

Result<std::string> read_private_notes(std::string_view id) {
  return read_private_notes_at(TRY(private_notes_place(id)));
}

Status write_private_notes_over(std::string_view id, std::string_view notes, const std::optional<std::string>& base,
                                std::optional<std::string>& stale) {
  const auto path = TRY(private_notes_path(id));
  Status written = Ok();
  // The meeting's lock first, as the sync takes it around its writes of the
  // meeting: a save never lands between them and the version it records.
  with_session_record_lock(id, [&] {
    auto guard = PRIVATE_NOTES_LOCK.lock_even_if_poisoned();
    if (!base) {
      written = write_atomic(path, notes);
      return;
    }
    // Compared and written at one place: a base read from one file is never
    // taken for the other's.
    auto place = FilePlace::of(path);
    if (!place) {
      written = Err(std::move(place).error());
      return;
    }
    auto current = read_private_notes_at(*place);
    if (!current) {
      written = Err(std::move(current).error());
      return;
    }
    if (*current != *base) {
      stale = std::move(current).value();
      return;
    }
    written = place->write_atomic(notes);
  });
  return written;
}

}  // namespace orlavine::session
