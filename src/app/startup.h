// The start-up steps that come before the desktop shell: the data folder
// (moved over from its legacy name, and closed to other users) and the
// configuration, which never stops the program from starting.
#pragma once

#include <memory>
#include <optional>

#include "config/config.h"
#include "core/error.h"
#include "core/file_lock.h"

namespace orlavine::app {

// Moves `.bextarin` to `.orlavine` in one rename when only the legacy folder
// exists. A failed rename is logged ("[orlavine] falha ao migrar ...") and
// start-up goes on.
void migrate_legacy_data_dir();

// Takes the data folder for this process: a lock on its `instance.lock`,
// held until the process ends (or starts another program over itself). None
// when another process holds it; the system's error when the folder or the
// file can't be made or opened. Only a process that holds it may recover,
// write or record anything in the folder.
Result<std::optional<FileLock>> claim_data_folder();

// Narrows a data folder that others may enter (any group or other bit) to
// 0700, logging "[orlavine] a pasta de dados {} estava aberta a outros
// usuários ({mode}); agora só o dono a acessa (0700)". Only the folder itself:
// closed, it keeps everyone else out of all it holds.
void keep_data_dir_private();

// `load_config`, once more after a failure (logging "[orlavine] config inicial
// vazio ({}); usando defaults"), and an empty configuration when that fails
// too, so that every key takes its default.
std::shared_ptr<config::Config> load_startup_config();

// The steps above, as every launch (a second one included) runs them.
std::shared_ptr<config::Config> prepare_startup();

}  // namespace orlavine::app
