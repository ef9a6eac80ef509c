#include "session/deletion.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "session/files.h"
#include "session/folders.h"
#include "session/ids.h"
#include "session/store.h"

namespace orlavine::session {

namespace {

// The meeting's files in the order they are removed. The id is plain, so each
// path is built.
std::vector<std::filesystem::path> session_files(std::string_view id) {
  std::vector<Result<std::filesystem::path>> paths;
  paths.push_back(record_path(id));
  paths.push_back(note_path(id));
  paths.push_back(private_notes_path(id));
  paths.push_back(transcript_text_path(id));
  paths.push_back(transcript_json_path(id));
  paths.push_back(participants_path(id));
  for (std::string_view extension : {".wav", ".mp3", ".peaks"}) {
    for (std::string_view channel : CHANNELS) paths.push_back(recording_path(id, channel, extension));
  }
  std::vector<std::filesystem::path> out;
  for (auto& path : paths) {
    if (path.ok()) out.push_back(std::move(path).value());
  }
  return out;
}

Status remove_from_folders(std::string_view id) {
  auto guard = FOLDERS_LOCK.lock();
  if (!guard.ok()) return Err(folders_lock_poisoned_error());
  const std::vector<Folder> loaded = folders_load();
  std::vector<Folder> changed = loaded;
  for (Folder& folder : changed) std::erase(folder.session_ids, id);
  if (folders_equal(changed, loaded)) return Ok();
  return folders_save(changed);
}

}  // namespace

void delete_session_files(std::string_view id) {
  if (!is_plain_session_id(id)) {
    logf("folders", "remover sessão {}: id de sessão inválido", id);
    return;
  }
  // Under the record lock, so that a record update in progress either ends
  // before the files go or finds the record gone, never writing it back.
  with_session_record_lock(id, [&] {
    for (const auto& path : session_files(id)) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  });
  if (Status folders = remove_from_folders(id); !folders.ok()) {
    logf("folders", "remover sessão {}: {}", id, folders.error().full_text());
  }
}

}  // namespace orlavine::session
