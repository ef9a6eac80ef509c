#include "app/setup_hook.h"

#include <algorithm>

#include "app/package_arg.h"
#include "app/second_launch.h"
#include "app/texts.h"
#include "app/window.h"

namespace orlavine::app {

bool started_at_login(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), AUTOSTART_ARG) != args.end();
}

Status setup_hook(App& app) {
  // The interface may not be listening yet; it takes the path from the slot
  // when it is.
  if (auto package = find_package_argument(app.args())) {
    open_package_request(app.state().pending_package, app.events(), *package);
  }

  app.listeners().listen(std::string(DEEP_LINK_EVENT),
                         [&app](const std::string& payload) { deep_link_listener(app, payload); });

  prepare_main_window(app.shell(), !started_at_login(app.args()));
  return Ok();
}

}  // namespace orlavine::app
