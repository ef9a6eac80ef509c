// The start-up steps that come before the desktop shell: the data folder
// (moved over from its legacy name) and the configuration, which never stops
// the program from starting.
#pragma once

#include <memory>

#include "config/config.h"

namespace orlavine::app {

// Moves `.bextarin` to `.orlavine` in one rename when only the legacy folder
// exists. A failed rename is logged ("[orlavine] falha ao migrar ...") and
// start-up goes on.
void migrate_legacy_data_dir();

// `load_config`, once more after a failure (logging "[orlavine] config inicial
// vazio ({}); usando defaults"), and an empty configuration when that fails
// too, so that every key takes its default.
std::shared_ptr<config::Config> load_startup_config();

// The two steps above, as every launch (a second one included) runs them.
std::shared_ptr<config::Config> prepare_startup();

}  // namespace orlavine::app
