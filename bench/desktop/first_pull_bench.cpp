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
// whole pull, the page's calls, the run's CPU time (the program's, by thread,
// and its web engine's) and the bytes the program wrote, and a copy of the
// same files (cp -a of the pulled notes and transcripts folders, then
// flushed) beside it, with its CPU time. The service runs on the cores the
// bench was not given (taskset), as another machine would. With HIDDEN=1 the
// window stays hidden.
//
//   run_desktop.sh first_pull_bench [COUNT=10000] [SERVER=sync_library_bench's path]
#include <fmt/core.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

double seconds_of(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// CPU seconds of this process, every thread's, ended ones too.
double process_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// CPU seconds of the processes this one started and waited for.
double waited_children_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// User and system clock ticks in a /proc stat line.
long long stat_ticks(const fs::path& stat) {
  std::ifstream in(stat);
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// CPU seconds of the processes this one started that still run, and theirs, but `other` (the
// service): the web engine's.
double running_children_cpu(pid_t other, pid_t pid = ::getpid()) {
  double total = 0;
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ignored)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child = 0; in >> child;) {
      if (child == other) continue;
      total += static_cast<double>(stat_ticks(fmt::format("/proc/{}/stat", child))) /
               static_cast<double>(::sysconf(_SC_CLK_TCK));
      total += running_children_cpu(other, child);
    }
  }
  return total;
}

// Each running thread's CPU clock ticks, by thread id, with its name.
std::map<std::string, std::pair<std::string, long long>> thread_ticks() {
  std::map<std::string, std::pair<std::string, long long>> out;
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out[task.path().filename().string()] = {name, stat_ticks(task.path() / "stat")};
  }
  return out;
}

// Bytes this process had the kernel write (/proc/self/io write_bytes).
long long written_bytes() {
  std::ifstream in("/proc/self/io");
  for (std::string key; in >> key;) {
    long long value = 0;
    in >> value;
    if (key == "write_bytes:") return value;
  }
  return 0;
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
  // The program's CPU time, its web engine's and the bytes it wrote, over the run.
  double cpu = 0;
  double web_cpu = 0;
  long long written = 0;
  std::map<std::string, std::pair<std::string, long long>> threads_before;
  std::map<std::string, std::pair<std::string, long long>> threads_after;
  application.sync_run = [&](std::stop_token stop) {
    if (runs++ > 0) return;
    while (!window_up.load() && !stop.stop_requested()) std::this_thread::sleep_for(50ms);
    // What the start wrote, and what other programs left to write back, goes first.
    ::sync();
    const sync::SyncEnv env{*application.state().config, application.credentials(), application.events(),
                            application.state().sessions.get()};
    cpu = -process_cpu();
    web_cpu = -running_children_cpu(server.pid);
    written = -written_bytes();
    threads_before = thread_ticks();
    sync::sync_once(env, stop);
    cpu += process_cpu();
    web_cpu += running_children_cpu(server.pid);
    written += written_bytes();
    threads_after = thread_ticks();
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
  fmt::print("  the run's CPU: {:.1f} s in the program, {:.1f} s in its web engine; {:.0f} MB written\n", cpu, web_cpu,
             static_cast<double>(written) / 1e6);
  {
    // By thread name: what the threads that ran all along used, and the rest (threads the run started).
    std::map<std::string, double> by_name;
    double known = 0;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& [tid, after] : threads_after) {
      const auto was = threads_before.find(tid);
      const double used =
          static_cast<double>(after.second - (was == threads_before.end() ? 0 : was->second.second)) / tick;
      by_name[after.first] += used;
      known += used;
    }
    std::string text = "  by thread (s):";
    for (const auto& [name, used] : by_name) {
      if (used >= 0.1) text += fmt::format(" {} {:.1f},", name, used);
    }
    fmt::print("{} threads that ended {:.1f}\n", text, cpu - known);
  }
  const double copy_cpu = -waited_children_cpu();
  const std::int64_t c0 = now_ns();
  fs::create_directories(work / "copy");
  const std::string copy = fmt::format("cp -a '{}' '{}' '{}' && sync -f '{}'", (data / "notes").string(),
                                       (data / "transcripts").string(), (work / "copy").string(),
                                       (work / "copy").string());
  if (std::system(copy.c_str()) != 0) fmt::print("  copy failed\n");
  const std::int64_t c1 = now_ns();
  fmt::print("  cp -a + sync of the same files: {:.1f} s, {:.1f} s of CPU (pull / copy = {:.1f})\n", seconds(c1 - c0),
             copy_cpu + waited_children_cpu(), static_cast<double>(pulled - start) / static_cast<double>(c1 - c0));
  fs::remove_all(work);
  return code;
}
