/*
 * Connects the tray to the running application and answers the page's update and relaunch
 * requests. wire_tray fills the TrayApp in the application state with pointers and closures, and
 * start_tray hands that same object to create_tray. Closing the window, an ending signal and the
 * page's relaunch all go through the tray's request functions on it. The closures hold the App by
 * reference, so it must outlive the tray, the shell and the tasks that keep them.
 */
#include "app/tray_setup.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "commands/recording.h"
#include "commands/system_commands.h"
#include "config/paths.h"
#include "context/context.h"
#include "app/texts.h"
#include "core/log.h"

namespace orlavine::app {
namespace {

Status without_value(const auto& result) {
  if (!result) return Err(result.error());
  return Ok();
}

}  // namespace

void wire_tray(App& app) {
  tray::TrayApp& tray = app.state().tray;
  tray.shell = &app.shell();
  // The pointer is copied now, so the sessions must already be in the state; the closures below
  // read the state again at each call.
  tray.sessions = app.state().sessions;
  tray.mcp = app.state().mcp;
  tray.clock = &app.clock();
  tray.version = context::app_context().version;
  tray.data_dir = config::data_dir();
  tray.start_recording = [&app]() {
    return without_value(
        commands::start_recording_core(app.recording(), *app.state().config, *app.state().sessions));
  };
  tray.stop_recording = [&app]() {
    return without_value(commands::stop_recording_core(app.recording(), *app.state().sessions));
  };
  tray.cancel_recording = [&app]() { return commands::cancel_recording_core(app.recording(), *app.state().sessions); };
  tray.unsaved_edits = []() { return commands::UNSAVED_EDITS.load(); };
  tray.make_updater = [&app]() -> Result<std::unique_ptr<platform::Updater>> {
    if (!app.make_updater) return Err(Error("no updater is configured"));
    return app.make_updater();
  };
  tray.spawn = [&app](std::string name, std::function<void(std::stop_token)> body) {
    app.tasks().spawn(std::move(name), std::move(body));
  };
  // A channel that can no longer write its recording ends it, off the channel's
  // own thread (the stop waits for that thread), and the user is told on the
  // page and by the tray.
  app.recording().on_capture_fault = [&app](const audio::CaptureFault& fault) {
    // The fault is captured by value because the task may run after the callback's reference is
    // gone.
    app.tasks().spawn("capture-fault", [&app, fault](std::stop_token) {
      if (!commands::end_recording_after_fault(app.recording(), *app.state().sessions, fault)) return;
      tray::tell_recording_fault(app.state().tray, fault.channel, fault.error);
    });
  };
}

Status start_tray(App& app) {
  platform::TrayHost* host = app.tray_host();
  if (host == nullptr) return Ok();
  tray::TrayApp& tray = app.state().tray;
  tray.host = host;
  app.keep(TRY(tray::create_tray(tray)));
  return Ok();
}

// Without a tray host this is false; with one, it is true just while the host reports itself not
// visible.
bool close_quits(App& app) { return app.tray_host() != nullptr && !app.tray_host()->visible(); }

void quit_from_window(App& app) { tray::request_quit(app.state().tray); }

void quit_on_signal(App& app, int signal) {
  // exchange returns the old value, so of two signals arriving together exactly one sees false and
  // requests the quit.
  static std::atomic<bool> quitting{false};
  const char* name = ::sigabbrev_np(signal);
  // SIGTERM gives "TERM" and is shown as "SIGTERM"; a number without an abbreviation is shown as
  // digits.
  const std::string shown = name ? fmt::format("SIG{}", name) : std::to_string(signal);
  if (quitting.exchange(true)) {
    logf(LOG_AREA, fmt::runtime(END_SIGNAL_AGAIN_LOG), shown);
    return;
  }
  logf(LOG_AREA, fmt::runtime(END_SIGNAL_LOG), shown);
  tray::request_quit(app.state().tray);
}

void install_page_updater(App& app) {
  // The update the page's last check found, for its install.
  struct Offered {
    std::mutex mutex;
    std::optional<platform::UpdateDescription> update;
  };
  auto offered = std::make_shared<Offered>();
  app.shell().set_page_op_extension([&app, offered](const platform::CommandCall& call, platform::Reply& reply) {
    if (call.name == "process.relaunch") {
      // Answered before the restart is requested, while the page is still there to receive it.
      reply.ok(nullptr);
      tray::request_restart(app.state().tray);
      return true;
    }
    if (call.name != "updater.check" && call.name != "updater.downloadAndInstall") return false;
    const bool check = call.name == "updater.check";
    if (!app.make_updater) {
      // Without an updater there is never anything to install.
      if (check) reply.ok(nullptr);
      else reply.err("no update available");
      return true;
    }
    // The reply moves into the task, which answers later; the handler returns true at once to
    // claim the call.
    app.tasks().spawn("page-update", [&app, offered, check, reply = std::move(reply)](std::stop_token stop) mutable {
      auto updater = app.make_updater();
      if (!updater) return (void)reply.err(updater.error().full_text());
      if (check) {
        auto found = (*updater)->check(stop);
        if (!found) return (void)reply.err(found.error().full_text());
        {
          std::lock_guard lock(offered->mutex);
          // An empty result is stored too, clearing an earlier offer; a failed check has returned
          // above and leaves it.
          offered->update = *found;
        }
        if (!*found) return (void)reply.ok(nullptr);
        return (void)reply.ok(Json{{"version", (*found)->version}, {"body", (*found)->notes}});
      }
      std::optional<platform::UpdateDescription> update;
      {
        std::lock_guard lock(offered->mutex);
        // Copied so that the lock is not held during the download.
        update = offered->update;
      }
      if (!update) return (void)reply.err("no update available");
      auto installed = (*updater)->download_and_install(*update, {}, {}, stop);
      if (!installed) return (void)reply.err(installed.error().full_text());
      reply.ok(nullptr);
    });
    return true;
  });
}

}  // namespace orlavine::app
