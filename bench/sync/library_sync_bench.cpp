// A heavy user's first synchronisation, against the tests' fake service in a
// process of its own, with the benchmarks' generated library of one-hour
// meetings (bench/library: about 700 utterances and 68 KB of transcript each):
//  - pull: a new, empty device pulls N meetings. Time per meeting for the
//    first and the last 1,000 (from the "session:changed" of each meeting,
//    which comes at its page's end), the whole pull, the device's CPU time
//    and peak resident memory, and a copy of the same files (cp -a of the
//    pulled notes and transcripts folders, and then flushed) beside it. The
//    service makes each page ahead of the request for it;
//  - push: a device with N meetings and nothing in sync.json pushes them all.
//    Its resident memory is sampled every 10 ms: the rise over the start
//    before the first push request arrives, and at its peak.
// Each device is a process of its own, ended after a cap (default 300 s) with
// the figures reached so far.
//
//   sync_library_bench pull 1000          one case
//   sync_library_bench push 10000 [cap]   cap in seconds
//   sync_library_bench all                pull and push of 1,000 and 10,000

#include <fmt/core.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/paths.h"
#include "core/allocator.h"
#include "core/fs.h"
#include "fakes/fake_service.h"
#include "heavy_library.h"
#include "service_process.h"
#include "platform/event_sink.h"
#include "platform/fake/fake_credential_store.h"
#include "service/api_base.h"
#include "sync/protocol.h"
#include "sync/sync_run.h"

namespace {

namespace fs = std::filesystem;
using namespace orlavine;

constexpr const char* TOKEN = "tok-sync";
constexpr std::int64_t UPDATED_AT = 1'700'000'000'000;

// Monotonic nanoseconds, the same clock in every process.
std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The pull item of meeting n of the library in the profile in use, as a
// service holds it.
std::string meeting_item_json(std::size_t n) {
  const std::string id = bench::meeting_id(n);
  const auto text = [](const fs::path& path) -> std::optional<std::string> {
    auto read = read_text_file(path);
    return read ? std::optional(std::move(read).value()) : std::nullopt;
  };
  const auto note = text(config::notes_dir() / (id + ".md"));
  const auto private_notes = text(config::notes_dir() / (id + ".private.md"));
  const auto participants = text(config::transcripts_dir() / (id + ".participants.json"));
  std::string out = R"({"deleted":false,"id":")" + id + R"(","kind":"meeting","payload":{"note_md":)";
  out += json_compact(Json(note.value_or("")));
  out += R"(,"participants":)" + participants.value_or("null");
  out += R"(,"private_notes":)" + json_compact(Json(private_notes.value_or("")));
  out += R"(,"record":)" + text(config::notes_dir() / (id + ".json")).value_or("{}");
  out += R"(,"segments":)" + text(config::transcripts_dir() / (id + ".json")).value_or("[]");
  out += R"(},"updated_at":)" + std::to_string(UPDATED_AT + static_cast<std::int64_t>(n)) + "}";
  return out;
}

// --serve N LOG LIBRARY: pull pages made from the meetings [0, N) of the
// library in the profile folder LIBRARY (meeting n at change position n + 1),
// pushes answered accepted item by item without keeping them. Each request's
// arrival goes to LOG ("pull SINCE NS", "push NS").
int serve(int count, const std::string& log_path, const fs::path& library) {
  config::set_profile_dir_override(library);
  testing::FakeService service;
  std::FILE* log = std::fopen(log_path.c_str(), "w");
  if (log == nullptr) return 1;
  std::setvbuf(log, nullptr, _IOLBF, 0);
  // A page is made while the device takes the one before (the first before
  // the device starts), as a service reads ahead from its store: what is
  // timed is the device's work and the transfer, not this process reading
  // 500 meetings from disk. How long the device still waited is logged.
  const auto page_body = [count](std::int64_t since, std::int64_t limit) {
    const std::int64_t end = std::min<std::int64_t>(count, std::max<std::int64_t>(since, 0) + limit);
    std::string body = R"({"items":[)";
    for (std::int64_t n = std::max<std::int64_t>(since, 0); n < end; ++n) {
      if (n > since) body += ',';
      body += meeting_item_json(static_cast<std::size_t>(n));
    }
    body += fmt::format(R"(],"more":{},"next":{}}})", end < count ? "true" : "false", std::max(end, since));
    return body;
  };
  // The pages being made ahead, by the `since` they start at. Two are made
  // at once, each on a thread of its own: a device that takes a page in less
  // time than one thread makes it would otherwise wait for this process.
  constexpr std::int64_t PAGES_AHEAD = 2;
  std::mutex ahead_lock;
  std::map<std::int64_t, std::future<std::string>> ahead;
  if (count > 0) {
    std::promise<std::string> first;
    first.set_value(page_body(0, sync::PULL_LIMIT));
    ahead.emplace(0, first.get_future());
  }
  std::int64_t built_ns = 0;
  service.set_responder("GET", "/v1/sync/pull", [&](const testing::RecordedRequest& request) {
    const std::int64_t since = std::stoll(request.query.at("since"));
    const std::int64_t limit = std::stoll(request.query.at("limit"));
    std::fprintf(log, "pull %lld %lld\n", static_cast<long long>(since), static_cast<long long>(now_ns()));
    std::lock_guard lock(ahead_lock);
    const std::int64_t waited_from = now_ns();
    std::string body;
    if (auto made = ahead.find(since); made != ahead.end() && limit == sync::PULL_LIMIT) {
      body = made->second.get();
      ahead.erase(made);
    } else {
      body = page_body(since, limit);
    }
    built_ns += now_ns() - waited_from;
    std::fprintf(log, "waited %lld\n", static_cast<long long>(built_ns));
    // The pages after this one, as far as PAGES_AHEAD, are begun if they are not yet.
    std::int64_t next = std::max<std::int64_t>(since, 0);
    for (std::int64_t k = 0; k < PAGES_AHEAD; ++k) {
      next = std::min<std::int64_t>(count, next + limit);
      if (next >= count || limit != sync::PULL_LIMIT) break;
      if (!ahead.contains(next)) ahead.emplace(next, std::async(std::launch::async, page_body, next, limit));
    }
    testing::ScriptedReply reply;
    reply.body = std::move(body);
    return reply;
  });
  std::int64_t seq = count;
  service.set_responder("POST", "/v1/sync/push", [&](const testing::RecordedRequest& request) {
    std::fprintf(log, "push %lld\n", static_cast<long long>(now_ns()));
    const Json body = Json::parse(request.body);
    Json results = Json::array();
    for (const Json& item : body.at("items")) {
      results.push_back({{"accepted", true}, {"id", item.at("id")}, {"kind", item.at("kind")}, {"seq", ++seq}});
    }
    testing::ScriptedReply reply;
    reply.body = Json{{"items", std::move(results)}}.dump();
    return reply;
  });
  std::cout << service.origin() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  std::fclose(log);
  return 0;
}

// Notes each "session:changed" as it comes, in a file that outlives a device
// ended at the cap.
class TimedEvents : public platform::EventSink {
 public:
  explicit TimedEvents(std::FILE* out) : out_(out) {}
  void emit(const std::string& name, const Json&) override {
    if (name == "session:changed") std::fprintf(out_, "%lld\n", static_cast<long long>(now_ns()));
  }

 private:
  std::FILE* out_;
};

// --device pull|push ORIGIN HOME OUT: one run. OUT gets "start NS", then a
// line per event (pull) or "rss NS KB" every 10 ms (push), then "end NS".
int device(const std::string& mode, const std::string& origin, const fs::path& home, const std::string& out_path) {
  return_large_blocks_to_the_system();
  service::set_api_base_for_tests(origin);
  config::set_profile_dir_override(home);
  const config::Config config(Json{{"account", {{"email", "bench@x"}}}});
  platform::FakeCredentialStore credentials;
  (void)credentials.write(config::ACCOUNT_CREDENTIAL, TOKEN);
  std::FILE* out = std::fopen(out_path.c_str(), "w");
  if (out == nullptr) return 1;
  std::setvbuf(out, nullptr, _IOLBF, 0);
  TimedEvents events(out);
  std::atomic<bool> done{false};
  std::thread sampler;
  if (mode == "push") {
    std::fprintf(out, "rss %lld %ld\n", static_cast<long long>(now_ns()), rss_kb());
    sampler = std::thread([&] {
      while (!done.load()) {
        std::fprintf(out, "rss %lld %ld\n", static_cast<long long>(now_ns()), rss_kb());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  std::fprintf(out, "start %lld\n", static_cast<long long>(now_ns()));
  sync::sync_once(sync::SyncEnv{config, credentials, events, nullptr});
  std::fprintf(out, "end %lld\n", static_cast<long long>(now_ns()));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  std::fprintf(out, "cpu %.3f %.3f %ld\n", seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss);
  done.store(true);
  if (sampler.joinable()) sampler.join();
  std::fclose(out);
  return 0;
}

// Runs the device to its end or the cap; true when it ended by itself.
bool run_device(const std::string& mode, const bench::ServiceProcess& server, const fs::path& home, const fs::path& out,
                int cap_seconds) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/proc/self/exe", "sync_library_bench", "--device", mode.c_str(), server.origin.c_str(), home.c_str(),
            out.c_str(), nullptr);
    ::_exit(127);
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(cap_seconds);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

fs::path scratch(const std::string& name) {
  return fs::temp_directory_path() / fmt::format("orlavine-sync-bench-{}-{}", ::getpid(), name);
}

// The benchmarks' library of `count` meetings, generated once and kept for
// later runs; what a synchronisation left in it is removed.
fs::path library_home(int count) {
  const fs::path home = fs::temp_directory_path() / fmt::format("orlavine-bench-library-{}", count);
  bench::LibraryShape shape;
  shape.meetings = static_cast<std::size_t>(count);
  bench::ensure_library(home, shape);
  config::set_profile_dir_override(std::nullopt);
  for (const char* name : {"sync.json", "sync.json.bak", "sync.json.journal"}) fs::remove(home / ".orlavine" / name);
  return home;
}

void bench_pull(int count, int cap) {
  const fs::path library = library_home(count);
  const fs::path work = scratch("pull");
  fs::remove_all(work);
  fs::create_directories(work / "home");
  bench::ServiceProcess server = bench::start_service_process("/proc/self/exe", count, work / "server.log", library);
  const bool finished = run_device("pull", server, work / "home", work / "device.log", cap);
  bench::stop_service_process(server);
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::vector<std::int64_t> arrived;
  std::string cpu_line;
  for (const std::string& line : lines_of(work / "device.log")) {
    if (line.starts_with("start ")) {
      start = std::stoll(line.substr(6));
    } else if (line.starts_with("end ")) {
      end = std::stoll(line.substr(4));
    } else if (line.starts_with("cpu ")) {
      cpu_line = line.substr(4);
    } else if (!line.empty()) {
      arrived.push_back(std::stoll(line));
    }
  }
  const auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
  const std::size_t got = arrived.size();
  fmt::print("pull {:>6}: {} meetings arrived{}\n", count, got,
             finished ? "" : fmt::format(" (ended at the cap of {} s)", cap));
  if (got >= 1000) {
    fmt::print("  first 1,000: {:.2f} ms per meeting\n", ms(arrived[999] - start) / 1000);
    const std::int64_t before_last = got > 1000 ? arrived[got - 1001] : start;
    fmt::print("  last 1,000 : {:.2f} ms per meeting (meetings {}..{})\n", ms(arrived[got - 1] - before_last) / 1000,
               got - 1000, got - 1);
  }
  if (got > 0) {
    fmt::print("  rate so far: {:.2f} ms per meeting, {:.1f} s to the last arrival\n",
               ms(arrived[got - 1] - start) / static_cast<double>(got), ms(arrived[got - 1] - start) / 1000);
  }
  if (finished) fmt::print("  whole run  : {:.1f} s\n", ms(end - start) / 1000);
  if (!cpu_line.empty()) {
    double user = 0;
    double system = 0;
    long peak_kb = 0;
    if (std::sscanf(cpu_line.c_str(), "%lf %lf %ld", &user, &system, &peak_kb) == 3) {
      fmt::print("  device CPU : {:.1f} s user + {:.1f} s system; peak resident {:.0f} MB\n", user, system,
                 peak_kb / 1024.0);
    }
  }
  std::int64_t service_ns = 0;
  for (const std::string& line : lines_of(work / "server.log")) {
    if (line.starts_with("waited ")) service_ns = std::stoll(line.substr(7));
  }
  fmt::print("  of which the service was still making the page asked for: {:.1f} s\n", ms(service_ns) / 1000);
  // The same files copied, beside it: as they lie in the page cache, and
  // then flushed to disk as the pull's own writes are.
  const fs::path data = work / "home" / ".orlavine";
  fs::create_directories(work / "copy");
  const std::int64_t c0 = now_ns();
  const std::string copy = fmt::format("cp -a '{}' '{}' '{}'", (data / "notes").string(),
                                       (data / "transcripts").string(), (work / "copy").string());
  if (std::system(copy.c_str()) != 0) fmt::print("  copy failed\n");
  const std::int64_t c1 = now_ns();
  const std::string flush = fmt::format("sync -f '{}'", (work / "copy").string());
  if (std::system(flush.c_str()) != 0) fmt::print("  flush failed\n");
  const std::int64_t c2 = now_ns();
  const double pulled = got > 0 ? static_cast<double>(arrived[got - 1] - start) : 0.0;
  fmt::print("  cp -a of the same files: {:.1f} s (pull / copy = {:.1f}); flushed to disk too: {:.1f} s (pull / "
             "copy = {:.1f})\n",
             ms(c1 - c0) / 1000, pulled / static_cast<double>(c1 - c0), ms(c2 - c0) / 1000,
             pulled / static_cast<double>(c2 - c0));
  fs::remove_all(work);
}

void bench_push(int count, int cap) {
  const fs::path home = library_home(count);
  const fs::path work = scratch("push");
  fs::remove_all(work);
  fs::create_directories(work);
  bench::ServiceProcess server = bench::start_service_process("/proc/self/exe", 0, work / "server.log", home);
  const bool finished = run_device("push", server, home, work / "device.log", cap);
  bench::stop_service_process(server);
  std::int64_t first_push = 0;
  std::size_t requests = 0;
  for (const std::string& line : lines_of(work / "server.log")) {
    if (!line.starts_with("push ")) continue;
    if (requests++ == 0) first_push = std::stoll(line.substr(5));
  }
  long base = -1;
  long peak = 0;
  long before_first = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  for (const std::string& line : lines_of(work / "device.log")) {
    if (line.starts_with("start ")) start = std::stoll(line.substr(6));
    if (line.starts_with("end ")) end = std::stoll(line.substr(4));
    if (!line.starts_with("rss ")) continue;
    const auto space = line.find(' ', 4);
    const std::int64_t at = std::stoll(line.substr(4, space - 4));
    const long kb = std::atol(line.c_str() + space + 1);
    if (base < 0) base = kb;
    peak = std::max(peak, kb);
    if (first_push == 0 || at < first_push) before_first = std::max(before_first, kb);
  }
  fmt::print("push {:>6}: {} requests{}\n", count, requests,
             finished ? "" : fmt::format(" (ended at the cap of {} s)", cap));
  fmt::print("  resident at start {:.0f} MB; rise before the first request {:.0f} MB{}; peak rise {:.0f} MB\n",
             base / 1024.0, (before_first - base) / 1024.0, first_push == 0 ? " (none sent)" : "",
             (peak - base) / 1024.0);
  if (finished) fmt::print("  whole run: {:.1f} s\n", static_cast<double>(end - start) / 1e9);
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--serve") return serve(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc == 6 && std::string(argv[1]) == "--device") return device(argv[2], argv[3], argv[4], argv[5]);
  const std::string what = argc >= 2 ? argv[1] : "all";
  const int cap = argc >= 4 ? std::atoi(argv[3]) : 300;
  if (what == "pull" || what == "push") {
    const int count = argc >= 3 ? std::atoi(argv[2]) : 1000;
    if (what == "pull") bench_pull(count, cap);
    if (what == "push") bench_push(count, cap);
    return 0;
  }
  for (int count : {1000, 10000}) {
    bench_pull(count, cap);
    bench_push(count, cap);
  }
  return 0;
}
