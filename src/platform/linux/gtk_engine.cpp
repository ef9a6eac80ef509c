// How the web engine runs here: the painting path of the web views.
#include <unistd.h>

#include <string>

#include "platform/linux/gtk_shell_impl.h"

namespace orlavine::platform {

bool software_gl_only(const std::filesystem::path& dri_dir, const char* libgl_always_software) {
  if (libgl_always_software) {
    const std::string v = libgl_always_software;
    if (v == "1" || v == "true" || v == "y" || v == "yes") return true;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_dir, ec)) {
    if (entry.path().filename().string().starts_with("renderD") && access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace orlavine::platform
