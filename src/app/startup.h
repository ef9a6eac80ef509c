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

// Takes the data folder for this process: closes it to other users first
// (make_data_dir_private), then takes a lock on its `instance.lock`, held
// until the process ends (or starts another program over itself). Only a
// regular file of the user's own is obeyed as the lock; anything else there
// (another user's file, a link, a folder) is set aside with a line naming it
// ("[orlavine] {path} era {what}; agora está em {aside}, e uma trava nova, só
// do dono, toma o lugar"). A lock file of the user's whose lock no live
// process of the user's holds (another user opened it while the folder was
// open and keeps it locked) is replaced by a new one, with a line that says
// who held it. None when another process of the user's holds it; the error
// (naming the lock file when it is the lock's) when the folder or the file
// can't be made, closed or opened. Only a process that holds it may recover,
// write or record anything in the folder.
Result<std::optional<FileLock>> claim_data_folder();

// Makes the data folder the user's alone, creating it when missing. A data
// folder left open to others (any group or other bit) is narrowed to 0700,
// logging "[orlavine] a pasta de dados {} estava aberta a outros usuários
// ({mode}); agora só o dono a acessa (0700)", and so is every folder of the
// user's below it ("[orlavine] a pasta {} estava aberta ..."). The user's own
// link to a folder of theirs, at the data folder or at one of the program's
// folders (notes, recordings, transcripts), is used; whatever else stands
// where one of the program's folders should be and is not a folder of the
// user's is set aside (make_own_dir). A data folder that is another user's
// link, another user's folder, a link to one, or a file is an error ("é
// {what}; o Orlavine só usa uma pasta do próprio usuário"), and so is the
// user's link that leads nowhere ("é {what}, que não leva a pasta alguma
// ..."): neither is changed. Before anything is changed, the way to the data
// folder and to each of the program's folders, through every link on it, must
// be the user's or the system's alone (check_way_to): one another user could
// re-aim is an error ("{at} é uma pasta de outro usuário (uid {uid}), no
// caminho até ela, ..."), and nothing is made or narrowed. One of the
// program's folders that is the user's link to nowhere is told as "{folder}:
// é {what}, que não leva a pasta alguma ...". The data folder and the
// program's folders in it are then held for the run (hold_folder): what is
// put at their paths later is neither read nor written.
Status make_data_dir_private();

// A HOME that is not an absolute path would put the data folder below the
// folder the program was started in (a new, empty library): the start stops.
// What the user is told ("O Orlavine não pôde iniciar.\n\nA variável HOME
// ({value}) não é um caminho absoluto ..." or its English, as UI_ENGLISH
// chooses); none when HOME is absolute, empty or unset (the password
// database then names the home folder).
std::optional<std::string> relative_home_refusal();

// make_data_dir_private, logging a failure as "[orlavine] não consegui
// fechar a pasta de dados {} a outros usuários: {}".
void keep_data_dir_private();

// `load_config`, once more after a failure (logging "[orlavine] config inicial
// vazio ({}); usando defaults"), and an empty configuration when that fails
// too, so that every key takes its default.
std::shared_ptr<config::Config> load_startup_config();

// The steps above, as every launch (a second one included) runs them.
std::shared_ptr<config::Config> prepare_startup();

}  // namespace orlavine::app
