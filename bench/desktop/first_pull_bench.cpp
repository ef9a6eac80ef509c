// A heavy user's first pull into the whole application, its main window shown
// on a virtual display (run it under tests/desktop/run_desktop.sh): a new,
// empty device signs in and takes COUNT one-hour meetings (bench_library) from
// the tests' fake service, in a process of its own that makes each page ahead
// of the request for it (sync_library_bench --serve). Everything that reacts
// to the pulled files runs as in the program: the library's watch and its
// announcements, the listings' index and its writer, the window's list.
//
// Printed: the time of every 1,000 meetings and of every page (from the first
// page's request to the moment sync.json's cursor has passed them, which it
// does once a page's meetings are on disk), the last 1,000 over the first, the
// whole pull, the page's calls, and a copy of the same files
// (cp -a of the pulled notes and transcripts folders, then flushed) beside it.
// With HIDDEN=1 the window stays hidden.
//
//   run_desktop.sh first_pull_bench [COUNT=10000] [SERVER=sync_library_bench's path]
#include <fmt/core.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/run.h"
#include "app/startup.h"
#include "config/config.h"
#include "config/paths.h"
#include "context/context.h"
#include "desktop/app_on_desktop.h"
#include "heavy_library.h"
#include "service_process.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/linux/gtk_shell.h"
#include "service/api_base.h"
#include "sync/sync_run.h"

using namespace orlavine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Installs in the page: the program calls it makes, by command (how many, how
// long they took in all and at most, the bytes of their answers).
constexpr const char* kProbe = R"(
  const probe = window.__pull = { calls: {} };
  const handler = window.webkit.messageHandlers.orlavine;
  const post = handler.postMessage.bind(handler);
  const wrapped = (text) => {
    const message = JSON.parse(text);
    const name = message.name, at = performance.now();
    const answer = post(text);
    if (message.kind !== 'invoke') return answer;
    answer.then((reply) => {
      const took = performance.now() - at;
      const entry = probe.calls[name] ??= { count: 0, ms: 0, max: 0, bytes: 0 };
      entry.count += 1; entry.ms += took; entry.max = Math.max(entry.max, took); entry.bytes += reply.length;
    }, () => {});
    return answer;
  };
  try { handler.postMessage = wrapped; } catch (e) {}
  return handler.postMessage === wrapped;
)";

// Monotonic nanoseconds, the clock of the service's log too.
std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 10000;
  const fs::path server_program =
      argc > 2 ? fs::path(argv[2]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "sync" /
                                         "sync_library_bench";
  const bool hidden = std::getenv("HIDDEN") != nullptr && std::string(std::getenv("HIDDEN")) == "1";
  // The service's library, generated once and reused (the sync bench's own).
  const fs::path library = fs::temp_directory_path() / fmt::format("orlavine-bench-library-{}", count);
  {
    bench::LibraryShape shape;
    shape.meetings = static_cast<std::size_t>(count);
    bench::ensure_library(library, shape);
    config::set_profile_dir_override(std::nullopt);
  }
  const fs::path work = fs::temp_directory_path() / fmt::format("orlavine-first-pull-{}", ::getpid());
  fs::remove_all(work);
  const fs::path home = work / "home";
  const fs::path data = home / ".orlavine";
  fs::create_directories(data);
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
  const auto port = static_cast<uint16_t>(40000 + ::getpid() % 20000);
  std::ofstream(data / "config.yaml") << fmt::format("mcp:\n  port: {}\n", port);
  std::ofstream(data / "settings.local.json") << R"({"account": {"email": "bench@x"}})";

  bench::ServiceProcess server = bench::start_service_process(server_program, count, work / "server.log", library);
  if (server.origin.empty()) {
    fmt::print("the service did not start ({})\n", server_program.string());
    return 1;
  }
  service::set_api_base_for_tests(server.origin);

  platform::ShellConfig shell_config = context::app_context().shell_config();
  shell_config.service_origin = service::api_base();
  platform::GtkShell shell(std::move(shell_config), testing::embedded_ui_options());
  app::App application(shell, app::prepare_startup(), {"orlavine"});
  auto credentials = std::make_shared<platform::FakeCredentialStore>();
  (void)credentials->write(config::ACCOUNT_CREDENTIAL, "tok-sync");
  application.set_credentials(credentials);
  // The first run is the pull timed; the window shows before it starts.
  std::atomic<int> runs{0};
  std::atomic<bool> window_up{hidden};
  std::atomic<std::int64_t> pull_end{0};
  application.sync_run = [&](std::stop_token stop) {
    if (runs++ > 0) return;
    while (!window_up.load() && !stop.stop_requested()) std::this_thread::sleep_for(50ms);
    // What the start wrote, and what other programs left to write back, goes first.
    ::sync();
    const sync::SyncEnv env{*application.state().config, application.credentials(), application.events(),
                            application.state().sessions.get()};
    sync::sync_once(env, stop);
    pull_end = now_ns();
  };
  app::install(application);
  testing::start_watchdog(3600);

  // When sync.json's cursor first reached each value: looked at every 20 ms
  // while the pull runs (its first lines only; the cursor is near the top).
  std::vector<std::pair<std::int64_t, std::int64_t>> cursor_at;
  std::thread cursor_watch([&]() {
    const fs::path state = data / "sync.json";
    std::int64_t last = -1;
    while (pull_end.load() == 0) {
      std::ifstream in(state);
      std::string head(4096, '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<std::size_t>(in.gcount()));
      if (const auto at = head.find("\"cursor\":"); at != std::string::npos) {
        const std::int64_t cursor = std::atoll(head.c_str() + at + 9);
        if (cursor > last) cursor_at.emplace_back(cursor, now_ns());
        last = std::max(last, cursor);
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  std::string page_calls;
  std::thread driver([&]() {
    if (!hidden && !testing::page_shows(shell, "document.querySelector('main') !== null", 180s)) {
      fmt::print("the window did not show\n");
      std::_Exit(1);
    }
    if (!hidden && testing::page_value(shell, kProbe) != "true") fmt::print("the page's calls could not be counted\n");
    window_up = true;
    while (pull_end.load() == 0) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(1s);  // the window takes the last announcements
    if (!hidden) page_calls = testing::page_value(shell, "return JSON.stringify(window.__pull.calls);");
    shell.post([&shell]() { shell.exit(0); });
  });
  const int code = shell.run({"orlavine"});
  driver.join();
  cursor_watch.join();
  bench::stop_service_process(server);

  // The page requests, by the first meeting each asks for.
  std::vector<std::pair<std::int64_t, std::int64_t>> requests;
  {
    std::ifstream in(work / "server.log");
    for (std::string line; std::getline(in, line);) {
      long long since = 0;
      long long at = 0;
      if (std::sscanf(line.c_str(), "pull %lld %lld", &since, &at) == 2) requests.emplace_back(since, at);
    }
  }
  const auto seconds = [](std::int64_t ns) { return static_cast<double>(ns) / 1e9; };
  // The first request starts the pull; a count of meetings is through when the cursor has passed it.
  const std::int64_t start = requests.empty() ? 0 : requests.front().second;
  const auto through = [&](std::int64_t n) -> std::int64_t {
    if (n == 0) return start;
    for (const auto& [cursor, at] : cursor_at) {
      if (cursor >= n) return at;
    }
    return 0;
  };
  const auto row = [&](const char* name, int step) {
    std::vector<double> out;
    std::string text = fmt::format("  per {} (s):", name);
    for (int from = 0; from < count; from += step) {
      const std::int64_t a = through(from);
      const std::int64_t b = through(std::min(count, from + step));
      if (a == 0 || b == 0) break;
      out.push_back(seconds(b - a));
      text += fmt::format(" {:.2f}", out.back());
    }
    fmt::print("{}\n", text);
    return out;
  };
  fmt::print("first pull of {} meetings, window {}\n", count, hidden ? "hidden" : "shown");
  const std::vector<double> per_thousand = row("1,000", 1000);
  (void)row("page", sync::PULL_LIMIT);
  if (per_thousand.size() >= 2) {
    fmt::print("  last 1,000 / first 1,000: {:.2f}\n", per_thousand.back() / per_thousand.front());
  }
  const std::int64_t pulled = through(count);
  if (start != 0 && pulled != 0) {
    fmt::print("  whole pull: {:.1f} s (the run: {:.1f} s)\n", seconds(pulled - start), seconds(pull_end.load() - start));
  }
  if (!page_calls.empty()) fmt::print("  the page's calls: {}\n", page_calls);
  const std::int64_t c0 = now_ns();
  fs::create_directories(work / "copy");
  const std::string copy = fmt::format("cp -a '{}' '{}' '{}' && sync -f '{}'", (data / "notes").string(),
                                       (data / "transcripts").string(), (work / "copy").string(),
                                       (work / "copy").string());
  if (std::system(copy.c_str()) != 0) fmt::print("  copy failed\n");
  const std::int64_t c1 = now_ns();
  fmt::print("  cp -a + sync of the same files: {:.1f} s (pull / copy = {:.1f})\n", seconds(c1 - c0),
             static_cast<double>(pulled - start) / static_cast<double>(c1 - c0));
  fs::remove_all(work);
  return code;
}
