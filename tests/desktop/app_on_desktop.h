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

// Runs `body` as an async function in the page of the window `label`; its value as JSON text.
inline Result<std::string> in_window(platform::GtkShell& shell, const std::string& label, const std::string& body,
                                     std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = promise->get_future();
  shell.post([&shell, label, body, promise] {
    shell.call_page_function(label, body, [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
  });
  if (answer.wait_for(limit) != std::future_status::ready) return Err("the page did not answer");
  return answer.get();
}

// Runs `body` as an async function in the main window's page; its value as JSON text.
inline Result<std::string> in_page(platform::GtkShell& shell, const std::string& body,
                                   std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  return in_window(shell, "main", body, limit);
}

// Runs a shell command; false, with the command on standard error, when it failed.
inline bool run_command(const std::string& command) {
  const bool ok = std::system(command.c_str()) == 0;
  if (!ok) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return ok;
}

// The value a function gives in the main window's page, as JSON text; "" when it failed.
inline std::string page_value(platform::GtkShell& shell, const std::string& body,
                              std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  auto r = in_page(shell, body, limit);
  if (!r) std::fprintf(stderr, "page: %s\n", r.error().full_text().c_str());
  return r.value_or("");
}

// A command through the main window's bridge, its reply as JSON text; "failed: …" when refused.
inline std::string invoke_in_page(platform::GtkShell& shell, const std::string& command,
                                  const std::string& args = "{}") {
  return page_value(shell, "try { return await window.__ORLAVINE__.invoke('" + command + "', " + args +
                               "); } catch (e) { return 'failed: ' + String(e); }");
}

// Waits until `expression` is true in the page of the window `label`.
inline bool window_shows(platform::GtkShell& shell, const std::string& label, const std::string& expression,
                         std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  return eventually(
      [&]() {
        auto r = in_window(shell, label, "try { return !!(" + expression + "); } catch (e) { return false; }");
        return r && *r == "true";
      },
      limit);
}

// Waits until `expression` is true in the main window's page.
inline bool page_shows(platform::GtkShell& shell, const std::string& expression,
                       std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  return window_shows(shell, "main", expression, limit);
}

// True in a page once nothing in it moves any more: no view transition under way (the page marks
// the root while one runs) and no animation or CSS transition that will end still running. A page
// without view transitions animates its entrances with CSS alone, which this covers as well; an
// endless animation (a recording dot, a spinner) never ends and so is not waited for. What the
// page shows mid-entrance, and what lies under the pointer, is not what it shows at rest.
inline constexpr const char* kPageAtRest =
    "!document.documentElement.dataset.transition && !document.activeViewTransition && "
    "document.getAnimations().every((a) => a.playState !== 'running' || !a.effect || "
    "!Number.isFinite(a.effect.getComputedTiming().endTime))";

}  // namespace orlavine::testing
