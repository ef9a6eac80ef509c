// A device's first synchronisation against a service whose pull pages are far
// larger than what one reply may keep in memory (PULL_REPLY_BOUND, 64 MiB):
// the device's peak resident memory (getrusage of its own process), next to
// the size of what it pulled, for
//  - nothing to pull (the process's own floor);
//  - five meetings with 20 MB transcripts (100 MB in one page of five);
//  - 500 meetings of 200 KB (a first synchronisation of a library of hour-long
//    meetings: 100 MB in one page of 500);
//  - one meeting of 100 MB (larger than the bound alone: passed over) between
//    two small ones;
//  - one meeting of 60 MB (its text alone within the bound), with a real
//    transcript, and with `segments` [0,0,...] (the most values for its size);
//  - a page of 10 MB holding 5,000,000 tiny items ("1"), far more than the
//    500 asked for (what a lying service can send).
// The service is the tests' fake, in a process of its own.
//
//   sync_pull_memory_bench            every case, one fresh process each
//   sync_pull_memory_bench tiny       the cases whose name holds "tiny"
//   ORLAVINE_BENCH_SCALE=0.1 ...      everything ten times smaller

#include <fmt/core.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/paths.h"
#include "core/allocator.h"
#include "fakes/fake_service.h"
#include "fakes/fake_sync.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/event_sink.h"
#include "service/api_base.h"
#include "session/store.h"
#include "sync/sync_run.h"

namespace {

namespace fs = std::filesystem;
using namespace orlavine;

constexpr const char* TOKEN = "tok-sync";

double scale() {
  const char* env = std::getenv("ORLAVINE_BENCH_SCALE");
  return env != nullptr ? std::max(0.001, std::atof(env)) : 1.0;
}

// A meeting whose item is about `bytes` long: its transcript makes the size.
// With `dense`, the segments are zeros instead.
nlohmann::json meeting_payload(const std::string& id, std::size_t bytes, bool dense) {
  nlohmann::json segments = nlohmann::json::array();
  if (dense) segments.get_ref<nlohmann::json::array_t&>().resize(bytes / 2, 0);
  std::size_t size = 0;
  for (std::size_t i = 0; !dense && size < bytes; ++i) {
    nlohmann::json segment = {{"start", 2.0 * static_cast<double>(i)},
                              {"end", 2.0 * static_cast<double>(i) + 1.5},
                              {"speaker", "Outros"},
                              {"channel", "outros"},
                              {"text", fmt::format("Frase {} da reunião {}, com o texto que uma fala costuma ter.", i, id)}};
    size += segment.dump().size() + 1;
    segments.push_back(std::move(segment));
  }
  return {{"record", {{"id", id}, {"title", "Reunião " + id}, {"state", "done"}, {"started_at", 1.7e9}}},
          {"note_md", "# Nota\n"},
          {"private_notes", ""},
          {"segments", std::move(segments)},
          {"participants", nullptr}};
}

// --serve: the fake service with the meetings of a case; prints its origin,
// then serves until its standard input closes. No sizes but a count after
// "tiny": every pull answers that many items "1" in one page.
int serve(const std::vector<std::size_t>& sizes, std::size_t tiny, bool dense) {
  testing::FakeService service;
  testing::FakeSync store(service, {TOKEN});
  if (tiny > 0) {
    std::string body = "{\"items\":[1";
    body.reserve(2 * tiny + 64);
    for (std::size_t i = 1; i < tiny; ++i) body += ",1";
    body += "],\"next\":1,\"more\":false}";
    testing::ScriptedReply reply;
    reply.body = std::move(body);
    // In place of the store's own answer.
    service.set_responder("GET", "/v1/sync/pull", [reply](const testing::RecordedRequest&) { return reply; });
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string id = fmt::format("20240101-{:06}-000", i);
    store.put("meeting", id, 1'700'000'000'000 + static_cast<std::int64_t>(i), false, meeting_payload(id, sizes[i], dense));
  }
  std::cout << service.origin() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

// --device: one synchronisation run into an empty data folder; prints how
// many meetings it took.
int device(const std::string& origin, const fs::path& home) {
  return_large_blocks_to_the_system();
  service::set_api_base_for_tests(origin);
  config::set_profile_dir_override(home);
  const config::Config config(Json{{"account", {{"email", "bench@x"}}}});
  platform::FakeCredentialStore credentials;
  (void)credentials.write(config::ACCOUNT_CREDENTIAL, TOKEN);
  platform::RecordingEventSink events;
  sync::sync_once(sync::SyncEnv{config, credentials, events, nullptr});
  std::cout << session::list_session_records().size() << std::endl;
  return 0;
}

struct Case {
  std::string name;
  std::vector<std::size_t> sizes;
  std::size_t tiny = 0;  // items "1" in the one page, instead of meetings
  bool dense = false;     // segments [0,0,...]
};

struct Measured {
  long peak_kb = 0;
  double seconds = 0;
  std::string meetings;
};

Measured run_case(const Case& c) {
  std::vector<std::string> serve_args = {"/proc/self/exe", "--serve"};
  if (c.tiny > 0) serve_args.push_back("tiny=" + std::to_string(c.tiny));
  if (c.dense) serve_args.push_back("dense");
  for (std::size_t size : c.sizes) serve_args.push_back(std::to_string(size));
  int to_server[2];
  int from_server[2];
  if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) std::exit(1);
  std::fflush(stdout);
  const pid_t server = ::fork();
  if (server == 0) {
    ::dup2(to_server[0], 0);
    ::dup2(from_server[1], 1);
    ::close(to_server[1]);
    ::close(from_server[0]);
    std::vector<char*> argv;
    for (auto& arg : serve_args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(to_server[0]);
  ::close(from_server[1]);
  std::string origin;
  for (char ch; ::read(from_server[0], &ch, 1) == 1 && ch != '\n';) origin.push_back(ch);

  const fs::path home = fs::temp_directory_path() / fmt::format("orlavine-pull-bench-{}", ::getpid());
  fs::remove_all(home);
  fs::create_directories(home);
  const fs::path report = home / "report.txt";
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (!std::freopen(report.c_str(), "w", stdout)) ::_exit(126);
    ::execl("/proc/self/exe", "sync_pull_memory_bench", "--device", origin.c_str(), home.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.peak_kb = usage.ru_maxrss;
  std::ifstream in(report);
  std::getline(in, m.meetings);
  ::close(to_server[1]);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(home);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: the device failed\n", c.name.c_str());
    std::exit(1);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--serve") {
    std::vector<std::size_t> sizes;
    std::size_t tiny = 0;
    bool dense = false;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "dense") {
        dense = true;
      } else if (arg.starts_with("tiny=")) {
        tiny = std::stoull(arg.substr(5));
      } else {
        sizes.push_back(std::stoull(arg));
      }
    }
    return serve(sizes, tiny, dense);
  }
  if (argc == 4 && std::string(argv[1]) == "--device") return device(argv[2], argv[3]);

  const double k = scale();
  const auto mb = [&](double n) { return static_cast<std::size_t>(n * 1e6 * k); };
  const std::vector<Case> cases = {
      {"nothing to pull", {}},
      {"5 meetings of 20 MB", std::vector<std::size_t>(5, mb(20))},
      {"500 meetings of 200 KB", std::vector<std::size_t>(500, mb(0.2))},
      {"100 MB between two of 1 KB", {mb(0.001), mb(100), mb(0.001)}},
      {"one of 60 MB", {mb(60)}},
      {"one of 60 MB, segments [0,0,...]", {mb(60)}, 0, true},
      {"5,000,000 tiny items (10 MB)", {}, static_cast<std::size_t>(5e6 * k)},
  };
  fmt::print("bound on kept items: {} MiB\n", sync::PULL_REPLY_BOUND >> 20);
  fmt::print("{:<30} {:>12} {:>14} {:>10} {:>10}\n", "case", "pulled MB", "peak RSS MB", "meetings", "seconds");
  const std::string only = argc >= 2 ? argv[1] : "";
  for (const Case& c : cases) {
    if (c.name.find(only) == std::string::npos) continue;
    std::size_t total = 2 * c.tiny;
    for (std::size_t size : c.sizes) total += size;
    const Measured m = run_case(c);
    fmt::print("{:<30} {:>12.1f} {:>14.1f} {:>10} {:>10.1f}\n", c.name, static_cast<double>(total) / 1e6,
               static_cast<double>(m.peak_kb) / 1024.0, m.meetings, m.seconds);
  }
  return 0;
}
