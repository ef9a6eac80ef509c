// Deleting a meeting: its files in the notes, transcripts and recordings
// folders, then its id from every folder.
#pragma once

#include <string_view>

namespace orlavine::session {

// Removes the twelve files of the meeting (missing ones are passed over in
// silence), then takes the id out of every folder under FOLDERS_LOCK, writing
// folders.json only when some folder held it. A folder failure (a broken lock,
// a failed write) is logged as "[folders] remover sessão <id>: <error>" and the
// files stay removed. An id that is not one plain file-name component is
// refused: nothing is removed and the refusal is logged. Never fails.
void delete_session_files(std::string_view id);

}  // namespace orlavine::session
