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

Result<std::string> read_private_notes(std::string_view id) {
  const auto path = TRY(private_notes_path(id));
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return std::string();
  return read_text_file(path);
}

Status write_private_notes_over(std::string_view id, std::string_view notes, const std::optional<std::string>& base,
                                std::optional<std::string>& stale) {
  const auto path = TRY(private_notes_path(id));
  Status written = Ok();
  // The meeting's lock first, as the sync takes it around its writes of the
  // meeting: a save never lands between them and the version it records.
  with_session_record_lock(id, [&] {
    auto guard = PRIVATE_NOTES_LOCK.lock_even_if_poisoned();
    if (base) {
      auto current = read_private_notes(id);
      if (!current) {
        written = Err(std::move(current).error());
        return;
      }
      if (*current != *base) {
        stale = std::move(current).value();
        return;
      }
    }
    written = write_atomic(path, notes);
  });
  return written;
}

}  // namespace orlavine::session
