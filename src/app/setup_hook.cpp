#include "app/setup_hook.h"

#include <algorithm>

#include "app/package_arg.h"
#include "app/second_launch.h"
#include "app/texts.h"
#include "app/window.h"
#include "core/notify.h"
#include "sync/sync_loop.h"

namespace orlavine::app {

bool started_at_login(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), AUTOSTART_ARG) != args.end();
}

void start_synchronisation(App& app) {
  // A slot set earlier keeps its signal; the loop waits on whichever the slot
  // holds, so kick_sync always reaches it.
  auto wake = sync::SYNC_NOTIFY.set(std::make_shared<Notify>());
  sync::SyncRun run = [&app](std::stop_token stop) {
    if (app.sync_run) app.sync_run(std::move(stop));
  };
  app.keep(sync::spawn_sync_loop(app.clock(), std::move(wake), std::move(run)));
}

Status setup_hook(App& app) {
  // The interface may not be listening yet; it takes the path from the slot
  // when it is.
  if (auto package = find_package_argument(app.args())) {
    open_package_request(app.state().pending_package, app.events(), *package);
  }

  app.listeners().listen(std::string(DEEP_LINK_EVENT),
                         [&app](const std::string& payload) { deep_link_listener(app, payload); });

  start_synchronisation(app);

  prepare_main_window(app.shell(), !started_at_login(app.args()));
  return Ok();
}

}  // namespace orlavine::app
