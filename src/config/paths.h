// Where the program's own files live: one function per file or folder under
// `.orlavine` in the profile folder. The functions only form paths; they
// neither create nor check anything, and nothing is cached.
#pragma once

#include <filesystem>
#include <optional>

namespace orlavine::config {

// The profile folder: an override set by tests, else $HOME, else the password
// database. Ends the process with "não foi possível resolver o diretório do
// usuário" when none can be found.
std::filesystem::path profile_dir();
// Tests point the profile folder at a temporary home; nullopt goes back to the real one.
void set_profile_dir_override(std::optional<std::filesystem::path> dir);

std::filesystem::path data_dir();         // .orlavine
std::filesystem::path legacy_data_dir();  // .bextarin
std::filesystem::path notes_dir();
std::filesystem::path recordings_dir();
std::filesystem::path transcripts_dir();
std::filesystem::path folders_path();
std::filesystem::path sync_state_path();
std::filesystem::path corrections_path();
std::filesystem::path settings_local_path();
std::filesystem::path config_yaml_path();
// Locked by the one process that uses the data folder, for its whole life.
std::filesystem::path instance_lock_path();

}  // namespace orlavine::config
