// The report of a desktop check program: one "ok"/"FAIL" line per check,
// and the count of failures for its exit code; its watchdog and the shell
// options serving the built-in interface.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// Counts the bytes of a response's body in pieces as the web view pulls them.
inline std::shared_ptr<std::atomic<uint64_t>> count_pulled_body(platform::SchemeResponse& response) {
  auto sent = std::make_shared<std::atomic<uint64_t>>(0);
  if (response.body_reader) {
    response.body_reader = [inner = std::move(response.body_reader), sent]() {
      std::string piece = inner();
      *sent += piece.size();
      return piece;
    };
  }
  return sent;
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
