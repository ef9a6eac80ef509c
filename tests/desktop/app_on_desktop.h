// What the desktop checks of the whole application share: a temporary home
// whose data folder puts the assistant server on a free port, the embedded
// interface files for the GTK shell, and running work on the window thread.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/check_report.h"
#include "desktop/desktop_home.h"
#include "platform/linux/gtk_shell.h"
#include "support/eventually.h"
#include "ui_assets/ui_assets.h"

namespace orlavine::testing {

// Runs `fn` on the window thread and waits for its value.
template <typename T>
T on_window_thread(platform::Shell& shell, std::function<T()> fn) {
  using namespace std::chrono_literals;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  shell.post([promise, fn]() { promise->set_value(fn()); });
  if (future.wait_for(60s) != std::future_status::ready) {
    std::fprintf(stderr, "window thread did not answer\n");
    std::_Exit(3);
  }
  return future.get();
}

// Runs `body` as an async function in the main window's page; its value as JSON text.
inline Result<std::string> in_page(platform::GtkShell& shell, const std::string& body,
                                   std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = promise->get_future();
  shell.post([&shell, body, promise] {
    shell.call_page_function("main", body, [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
  });
  if (answer.wait_for(limit) != std::future_status::ready) return Err("the page did not answer");
  return answer.get();
}

// Waits until `expression` is true in the main window's page.
inline bool page_shows(platform::GtkShell& shell, const std::string& expression,
                       std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  return eventually(
      [&]() {
        auto r = in_page(shell, "try { return !!(" + expression + "); } catch (e) { return false; }");
        return r && *r == "true";
      },
      limit);
}

}  // namespace orlavine::testing
