// The application on the GTK shell under a virtual display, recording from
// the fake audio devices of a test build: a recording started through the
// command dispatcher brings the widget window up, centred at the top of the
// screen 12 px down, and the stop takes it away. A picture of the screen with
// the widget goes to the folder given as the first argument. Exit code 0 when
// every check passed.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "context/context.h"
#include "app/run.h"
#include "app/startup.h"
#include "desktop/app_on_desktop.h"
#include "desktop/check_report.h"
#include "support/eventually.h"
#include "support/fake_capture.h"

using namespace orlavine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orlavine::testing::check;
using orlavine::testing::eventually;
using orlavine::testing::failures;
using orlavine::testing::in_window;
using orlavine::testing::on_window_thread;
using orlavine::testing::window_shows;

namespace {

constexpr auto kPatience = 90s;

// A command as the main window's page sends it; the reply's ok flag and value.
std::pair<bool, Json> invoke(app::App& application, const std::string& name) {
  auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
  auto future = promise->get_future();
  application.shell().post([&application, name, promise]() {
    platform::Reply reply(name, [promise](bool ok, Json value) { promise->set_value({ok, std::move(value)}); });
    platform::CommandCall call{name, Json::object(), "main", "orlavine://localhost"};
    if (!application.dispatcher()->invoke(call, reply)) reply.err("unknown command");
  });
  if (future.wait_for(60s) != std::future_status::ready) return {false, "no reply"};
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path shots = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path home = orlavine::testing::desktop_home("orlavine-widget");
  platform::GtkShell shell(context::app_context().shell_config(), orlavine::testing::embedded_ui_options());
  app::App application(shell, app::prepare_startup(), {"orlavine"});
  const auto capture = orlavine::testing::fake_capture();
  application.recording().devices = {capture.audio_host, capture.loopback, &application.clock()};
  app::install(application);
  // The widget's page decides on its own whether to show itself, from the status it polls: count
  // the answers it got, so the check can tell when it has heard that nothing records.
  auto widget_polls = std::make_shared<std::atomic<int>>(0);
  shell.set_command_handler([&application, widget_polls](const platform::CommandCall& call, platform::Reply& reply) {
    if (call.window == "widget" && call.name == "status") {
      auto inner = std::make_shared<platform::Reply>(std::move(reply));
      reply = platform::Reply(call.name, [inner, widget_polls](bool ok, std::string text) {
        ok ? inner->ok_text(std::move(text)) : inner->err(Json::parse(text));
        ++*widget_polls;
      });
    }
    return application.dispatcher()->invoke(call, reply);
  });

  std::thread driver([&]() {
    auto widget_visible = [&]() {
      return on_window_thread<bool>(shell, [&]() { return shell.is_visible("widget").value_or(false); });
    };
    check(eventually([&]() { return on_window_thread<bool>(shell, [&]() { return shell.is_visible("main").value_or(false); }); },
                     kPatience),
          "the main window is shown");
    // With nothing recording the page asks once and then waits for a recording's start: after its
    // answer and a round trip to the page, whatever it made of the answer has been done.
    check(eventually([&]() { return *widget_polls >= 1; }, kPatience), "the widget's page asks for the status");
    (void)in_window(shell, "widget", "return true;");
    check(!widget_visible() && window_shows(shell, "widget", "!document.querySelector('[data-testid=widget]')"),
          "no widget while nothing records");

    const auto started = invoke(application, "start_recording");
    check(started.first, "a recording starts on the fake devices: " + started.second.dump());
    check(eventually(widget_visible, kPatience), "the widget window shows while recording");
    const auto monitor = on_window_thread<std::optional<platform::Monitor>>(shell, [&]() { return shell.primary_monitor(); });
    const auto size = on_window_thread<platform::Size>(shell, [&]() { return shell.outer_size("widget").value_or(platform::Size{}); });
    const int screen = monitor ? monitor->size.width : 0;
    const platform::Position expected{(screen - size.width) / 2 + (screen - size.width) % 2, 12};
    bool placed = eventually(
        [&]() {
          return on_window_thread<bool>(shell, [&]() { return shell.outer_position("widget").value_or(platform::Position{}) == expected; });
        },
        10s);
    const auto at = on_window_thread<platform::Position>(shell, [&]() { return shell.outer_position("widget").value_or(platform::Position{}); });
    check(placed, "the widget sits at the top centre (" + std::to_string(at.x) + "," + std::to_string(at.y) + " for " +
                      std::to_string(expected.x) + "," + std::to_string(expected.y) + ")");
    // The picture shows the pill as it stays, not halfway through its entrance.
    check(window_shows(shell, "widget", std::string("document.querySelector('[data-testid=widget]') && ") +
                                            orlavine::testing::kPageAtRest),
          "the widget's entrance ends");
    const std::string shot = (shots / "widget.png").string();
    check(std::system(("import -window root " + shot + " 2>/dev/null").c_str()) == 0, "a picture of the screen: " + shot);

    const auto stopped = invoke(application, "stop_recording");
    check(stopped.first, "the recording stops: " + stopped.second.dump());
    check(eventually([&]() { return !widget_visible(); }, kPatience), "the widget window goes away after the stop");
    shell.exit(0);
  });

  const int code = shell.run({"orlavine"});
  driver.join();
  check(code == 0, "the event loop ended when asked");
  std::error_code ec;
  fs::remove_all(home, ec);
  return failures == 0 ? 0 : 1;
}
