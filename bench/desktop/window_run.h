// The whole application's main window over a generated library of one-hour
// meetings (bench_library), for the benches that time the page on a virtual
// display (run them under tests/desktop/run_desktop.sh).
#pragma once

#include <fmt/core.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/run.h"
#include "app/startup.h"
#include "config/config.h"
#include "config/paths.h"
#include "context/context.h"
#include "desktop/app_on_desktop.h"
#include "fakes/fake_service.h"
#include "heavy_library.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/linux/gtk_shell.h"
#include "service/api_base.h"

namespace orlavine::bench {

// The machine's load over the last minute, as /proc/loadavg gives it.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? std::string("?") : one;
}

// Page helpers, to run before a bench's own script: `frame()` resolves at the next frame's start,
// `task()` at the first task after the drawing of the frame under way. `anchors(selector)` gives the
// two anchors of a frame, six of each: a change of one attribute that changes nothing shown, to the
// end of its frame's drawing (`still`); and a change of the colour of the element of `selector` (and
// back), which has it drawn again (`drawn`): on a virtual display the drawing of a frame is most of
// its cost, and no change shown there can cost less.
inline constexpr const char* kFrameHelpers = R"(
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const task = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(null);
  });
  const anchors = async (selector) => {
    const still = [], drawn = [];
    const element = document.querySelector(selector);
    for (let i = 0; i < 6; i++) {
      await frame(); await frame();
      let mark = performance.now();
      document.body.toggleAttribute('data-bench-mark');
      await frame();
      still.push(await task() - mark);
      await frame(); await frame();
      mark = performance.now();
      element.style.backgroundColor = i % 2 ? '' : 'rgb(236, 232, 222)';
      await frame();
      drawn.push(await task() - mark);
    }
    element.style.backgroundColor = '';
    return { still, drawn };
  };
)";

// The port of the assistant server of this run.
inline uint16_t mcp_port() { return static_cast<uint16_t>(40000 + ::getpid() % 20000); }

// Points the profile at `profile` (the library of `shape`, written once and reused), signs the user
// in against a fake service, starts the application and runs `driver` on a thread of its own while
// the window's loop runs; `prepare` runs once the profile is in place, before the start. The
// assistant server listens on `mcp_port()`. Returns the program's exit code.
inline int run_window(const std::filesystem::path& profile, const LibraryShape& shape,
                      const std::function<void()>& prepare,
                      const std::function<void(platform::GtkShell&)>& driver) {
  ensure_library(profile, shape);
  ::setenv("HOME", profile.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
  const std::filesystem::path data = profile / ".orlavine";
  std::ofstream(data / "config.yaml") << fmt::format("mcp:\n  port: {}\n", mcp_port());
  std::ofstream(data / "settings.local.json") << R"({"account": {"email": "ana@example.com"}})";
  prepare();

  testing::FakeService service;
  testing::ScriptedReply account;
  account.body = R"({"email": "ana@example.com"})";
  service.set_default("GET", "/v1/account", account);
  platform::ShellConfig shell_config = context::app_context().shell_config();
  shell_config.service_origin = service::api_base();
  platform::GtkShell shell(std::move(shell_config), testing::embedded_ui_options());
  app::App application(shell, app::prepare_startup(), {"orlavine"});
  auto credentials = std::make_shared<platform::FakeCredentialStore>();
  (void)credentials->write(config::ACCOUNT_CREDENTIAL, "token");
  application.set_credentials(credentials);
  app::install(application);
  testing::start_watchdog(900);

  std::thread driving([&]() {
    driver(shell);
    std::fflush(stdout);
    shell.post([&shell]() { shell.exit(0); });
  });
  const int code = shell.run({"orlavine"});
  driving.join();
  return code;
}

}  // namespace orlavine::bench
