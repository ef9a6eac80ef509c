#include "app/second_launch.h"

#include "context/context.h"
#include "app/package_arg.h"
#include "app/texts.h"
#include "app/window.h"
#include "core/json.h"

namespace orlavine::app {

void single_instance_callback(App& app, const std::vector<std::string>& args, const std::string& working_dir) {
  if (auto url = deep_link_of_launch(args, context::app_context().deep_link_scheme)) {
    app.listeners().emit(std::string(DEEP_LINK_EVENT), Json::array({*url}).dump());
  }
  // The running process has its own working folder: a relative path from the
  // second launch only names the right file from the folder it was typed in.
  if (auto package = find_package_argument(args)) {
    open_package_request(app.state().pending_package, app.events(), resolve_against(*package, working_dir));
  }
  show_main_window(app.shell());
}

void deep_link_listener(App& app, const std::string& payload) {
  handle_deep_link_urls(payload, [&app](const std::string& url) {
    if (!app.complete_sign_in) return;
    app.tasks().spawn("sign-in",
                      [complete = app.complete_sign_in, url](std::stop_token stop) { complete(url, std::move(stop)); });
  });
}

}  // namespace orlavine::app
