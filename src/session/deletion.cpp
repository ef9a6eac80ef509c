#include "session/deletion.h"

#include <filesystem>
#include <optional>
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
    for (const auto& path : session_file_paths(id)) (void)remove_file(path);
  });
  if (Status folders = folders_replace_session(id, std::nullopt); !folders.ok()) {
    logf("folders", "remover sessão {}: {}", id, folders.error().full_text());
  }
}

}  // namespace orlavine::session
