// How the web engine runs here: the painting path of the web views, and the
// environment its helper processes start with.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/linux/gtk_shell_impl.h"

namespace orlavine::platform {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
// glibc otherwise raises its trim threshold as large blocks come and go, and
// the web process kept what the pages' start had freed (about 15 MB) for good.
constexpr std::string_view kHeapTrim = "glibc.malloc.trim_threshold=131072";

// GLIBC_TUNABLES as the program found it (no value: unset), once changed for the
// web engine.
struct UserTunables {
  bool changed = false;
  std::optional<std::string> value;
};
UserTunables& user_tunables() {
  static UserTunables saved;
  return saved;
}

}  // namespace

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

std::string with_heap_trim(const char* current) {
  const std::string value = current ? current : "";
  if (value.empty()) return std::string(kHeapTrim);
  if (value.find("glibc.malloc.trim_threshold=") != std::string::npos) return value;
  return value + ":" + std::string(kHeapTrim);
}

void prepare_web_process_environment() {
  ignore_relative_base_dirs();
  const char* current = std::getenv(kTunables);
  UserTunables& saved = user_tunables();
  if (!saved.changed) {
    saved.changed = true;
    if (current) saved.value = current;
  }
  setenv(kTunables, with_heap_trim(current).c_str(), 1);
}

GAppLaunchContext* user_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  const UserTunables& saved = user_tunables();
  if (saved.changed && saved.value) {
    g_app_launch_context_setenv(context, kTunables, saved.value->c_str());
  } else if (saved.changed) {
    g_app_launch_context_unsetenv(context, kTunables);
  }
  return context;
}

}  // namespace orlavine::platform
