#include "session/move.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "session/files.h"
#include "session/folders.h"
#include "session/private_notes.h"
#include "session/record.h"
#include "session/store.h"

namespace orlavine::session {
namespace fs = std::filesystem;

Result<std::string> move_session_to_new_id(std::string_view id, const std::function<bool(std::string_view)>& taken) {
  const SessionRecord listed = TRY(load_session_record(id));
  std::string new_id = TRY(reserve_session_id(listed.started_at, taken));
  const std::vector<fs::path> from = session_file_paths(id);
  const std::vector<fs::path> to = session_file_paths(new_id);

  Status moved = Ok();
  // Under the meeting's record lock, so no record write lands between the
  // moves, and under the private-notes lock, so an append never writes the
  // notes back under the old id.
  with_session_record_lock(id, [&] {
    auto notes_guard = PRIVATE_NOTES_LOCK.lock_even_if_poisoned();
    auto record = load_session_record(id);
    if (!record) {
      moved = Err(std::move(record).error());
      return;
    }
    std::vector<std::size_t> done;
    const auto put_back = [&] {
      for (const std::size_t i : done) (void)rename_file(to[i], from[i]);
    };
    // The record last: until it is written, the meeting still lists under
    // its old id with whatever files have not moved yet.
    for (std::size_t i = 1; i < from.size(); ++i) {
      if (!metadata_readable(from[i])) continue;
      if (Status renamed = rename_file(from[i], to[i]); !renamed) {
        put_back();
        moved = Err(std::move(renamed).error().context("mover " + from[i].filename().string()));
        return;
      }
      done.push_back(i);
    }
    record->id = new_id;
    if (Status written = write_atomic(to[0], session_record_to_json(*record)); !written) {
      put_back();
      moved = std::move(written);
      return;
    }
    (void)remove_file(from[0]);
  });
  if (!moved) {
    (void)remove_file(to[0]);  // the reserved record, still empty
    return Err(std::move(moved).error());
  }
  if (Status folders = folders_replace_session(id, new_id); !folders) {
    logf("folders", "mover sessão {} para {}: {}", id, new_id, folders.error().full_text());
  }
  return new_id;
}

}  // namespace orlavine::session
