#include "session/deletion.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "session/files.h"
#include "session/folders.h"
#include "session/ids.h"
#include "session/store.h"

namespace orlavine::session {

void delete_session_files(std::string_view id) {
  if (!is_plain_session_id(id)) {
    logf("folders", "remover sessão {}: id de sessão inválido", id);
    return;
  }
  // Under the record lock, so that a record update in progress either ends
  // before the files go or finds the record gone, never writing it back.
  with_session_record_lock(id, [&] {
    std::set<std::filesystem::path> emptied;
    for (const auto& path : session_file_paths(id)) {
      if (const auto removed = remove_file(path); removed && *removed) emptied.insert(path.parent_path());
    }
    // A removal lasts once its folder is on disk. Without that, a power cut
    // could bring some of the files back: the user, told the meeting is
    // gone, would find part of it, and the synchronisation, which forgets a
    // meeting once its files are removed, would send it out again as new.
    for (const auto& folder : emptied) {
      if (const auto dir = open_folder(folder)) (void)::fsync(dir->get());
    }
  });
  if (Status folders = folders_replace_session(id, std::nullopt); !folders.ok()) {
    logf("folders", "remover sessão {}: {}", id, folders.error().full_text());
  }
}

}  // namespace orlavine::session
