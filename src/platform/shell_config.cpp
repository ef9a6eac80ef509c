/*
 * Lookups over the shell's configuration: the permission check for page-side operations and the
 * search for a window's definition.
 */
#include "platform/shell_config.h"

#include <algorithm>

namespace orlavine::platform {

bool Grant::allows(std::string_view window_label, bool app_origin, ShellGroup group) const {
  if (!app_origin) return false;
  if (std::find(windows.begin(), windows.end(), window_label) == windows.end()) return false;
  return std::find(allowed.begin(), allowed.end(), group) != allowed.end();
}

const WindowDef* ShellConfig::window(std::string_view label) const {
  for (const auto& w : windows) {
    // The pointer refers into `windows`, so it must not outlive a change to that vector.
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace orlavine::platform
