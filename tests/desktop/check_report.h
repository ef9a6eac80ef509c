// The report of a desktop check program: one "ok"/"FAIL" line per check,
// and the count of failures for its exit code; its watchdog and the shell
// options serving the built-in interface.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/gtk_shell.h"
#include "ui_assets/ui_assets.h"

namespace orlavine::testing {

inline int failures = 0;

inline void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// Shell options that serve the interface built into the program.
inline platform::GtkShellOptions embedded_ui_options() {
  platform::GtkShellOptions options;
  options.app_files = [](std::string_view key) -> std::optional<platform::AppFile> {
    auto asset = ui_assets::find_asset(key);
    if (!asset) return std::nullopt;
    return platform::AppFile{asset->mime, std::move(asset->bytes)};
  };
  return options;
}

// A check that never answers fails the run after `seconds` instead of hanging it.
inline void start_watchdog(int seconds) {
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::printf("FAIL timed out\n");
    std::fflush(stdout);
    std::_Exit(3);
  }).detach();
}

}  // namespace orlavine::testing
