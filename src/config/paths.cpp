/*
 * Forms the program's paths from the profile folder, which is looked up anew at each call. A
 * changed override or $HOME therefore shows in the next path asked for, while paths already handed
 * out keep their old base.
 */
#include "config/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace orlavine::config {
namespace fs = std::filesystem;

namespace {
std::mutex g_override_mutex;
std::optional<fs::path> g_override;
}  // namespace

void set_profile_dir_override(std::optional<fs::path> dir) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(dir);
}

fs::path profile_dir() {
  {
    // The lock covers the copy of the override only and is released before the environment is
    // read.
    std::lock_guard lock(g_override_mutex);
    if (g_override) return *g_override;
  }
  // An empty HOME counts as unset; otherwise data_dir would be the relative path `.orlavine`,
  // under whatever the working directory is.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return fs::path(pw->pw_dir);
  }
  std::fputs("não foi possível resolver o diretório do usuário\n", stderr);
  // Callers get a path or no return at all, so none of them checks for failure.
  std::exit(1);
}

fs::path data_dir() { return profile_dir() / ".orlavine"; }
fs::path legacy_data_dir() { return profile_dir() / ".bextarin"; }
fs::path notes_dir() { return data_dir() / "notes"; }
fs::path recordings_dir() { return data_dir() / "recordings"; }
fs::path transcripts_dir() { return data_dir() / "transcripts"; }
fs::path folders_path() { return data_dir() / "folders.json"; }
fs::path sync_state_path() { return data_dir() / "sync.json"; }
fs::path corrections_path() { return data_dir() / "corrections.json"; }
fs::path settings_local_path() { return data_dir() / "settings.local.json"; }
fs::path config_yaml_path() { return data_dir() / "config.yaml"; }
fs::path instance_lock_path() { return data_dir() / "instance.lock"; }

}  // namespace orlavine::config
