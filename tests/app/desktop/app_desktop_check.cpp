// The application on the GTK shell under a virtual display and a private
// session bus, as the first instance; the real program started twice more as
// second launches. Checks: "--autostart" keeps the main window hidden (frame
// off); a second launch with a relative package path forwards it, resolved
// against its own folder, brings the window forward and exits; a deep link
// reaches the sign-in completion; closing the main window hides it, saves its
// state and keeps the process. Exit code 0 when every check passed.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "context/context.h"
#include "app/run.h"
#include "app/startup.h"
#include "desktop/app_on_desktop.h"
#include "desktop/check_report.h"
#include "platform/linux/gtk_shell.h"
#include "support/eventually.h"
#include "ui_assets/ui_assets.h"

extern char** environ;

using namespace orlavine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orlavine::testing::check;
using orlavine::testing::eventually;
using orlavine::testing::failures;
using orlavine::testing::on_window_thread;

// How long a check waits for the desktop (a loaded machine is slow).
constexpr auto kPatience = 90s;

namespace {

// Starts the program in `cwd` with `args`; its exit code, or -1 when it
// did not end in time (it is then killed by its pid).
int launch(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < deadline;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: app_desktop_check PROGRAM\n");
    return 2;
  }
  const std::string program = argv[1];
  const fs::path home = testing::desktop_home("orlavine-app");
  fs::create_directories(home / "work" / "docs");
  platform::GtkShell shell(context::app_context().shell_config(), testing::embedded_ui_options());
  app::App application(shell, app::prepare_startup(), {program, "--autostart"});
  app::install(application);
  std::mutex mutex;
  std::vector<std::string> sign_ins;
  application.complete_sign_in = [&](const std::string& url, std::stop_token) {
    std::lock_guard lock(mutex);
    sign_ins.push_back(url);
  };

  std::thread driver([&]() {
    auto visible = [&]() {
      return on_window_thread<bool>(shell, [&]() { return shell.is_visible("main").value_or(false); });
    };
    check(eventually(
              [&]() { return on_window_thread<size_t>(shell, [&]() { return shell.window_labels().size(); }) == 3; },
              kPatience),
          "the three windows exist");
    // The setup hook ran in the same turn of the event loop that created the windows.
    check(!visible(), "--autostart: the main window stays hidden");
    const auto info =
        on_window_thread<std::vector<platform::GtkShell::WindowInfo>>(shell, [&]() { return shell.window_info(); });
    for (const auto& w : info) {
      if (w.label == "main") check(!w.decorated, "the main window has no native frame");
    }

    const int package_exit = launch(program, {"docs/m.orla"}, home / "work");
    check(package_exit == 0,
          "a second launch with a package forwards it and ends (" + std::to_string(package_exit) + ")");
    const std::string expected = (home / "work" / "docs" / "m.orla").string();
    check(eventually([&]() { return application.state().pending_package.peek() == expected; }, kPatience),
          "the relative package path is resolved against the second launch's folder");
    check(eventually(visible, kPatience), "the second launch brings the main window forward");

    const std::string link = "orlavine://auth?code=c0de&state=st4te";
    const int link_exit = launch(program, {link}, home);
    check(link_exit == 0, "a second launch with a deep link ends (" + std::to_string(link_exit) + ")");
    check(eventually(
              [&]() {
                std::lock_guard lock(mutex);
                return sign_ins == std::vector<std::string>{link};
              },
              kPatience),
          "the deep link reaches the sign-in completion");

    on_window_thread<bool>(shell, [&]() { return shell.close("main").ok(); });
    check(eventually([&]() { return !visible(); }, kPatience), "closing the main window hides it");
    check(on_window_thread<bool>(shell,
                                 [&]() {
                                   const auto labels = shell.window_labels();
                                   return std::find(labels.begin(), labels.end(), "main") != labels.end();
                                 }),
          "the main window still exists after the close");
    check(fs::exists(home / "config" / "app.orlavine.desktop" / ".window-state.json"),
          "closing saved the window state");
    shell.exit(0);
  });

  const int code = shell.run({program, "--autostart"});
  driver.join();
  check(code == 0, "the event loop ended when asked");
  std::error_code ec;
  fs::remove_all(home, ec);
  return failures == 0 ? 0 : 1;
}
