// The assistant server and its meeting search over a generated library of 500
// meetings of 300 utterances each, measured next to their anchors in one run:
//  - `ping` round trips on one kept-alive connection;
//  - 16 sessions side by side, 100 mixed calls each: calls per second and the
//    latency percentiles, and the server's resident memory before the load,
//    right after it (the answers are still kept for resumption) and once the
//    kept answers have expired.
// The server runs in a child process of its own, so its memory is not mixed
// with the clients'.
//  - `search_meetings` by participant next to `rg -j1 -i` over the same files;
//  - `list_meetings` (first page), for reference.
#include <fmt/core.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "core/file_cache.h"
#include "mcp/fixture_library.h"
#include "mcp/server.h"
#include "mcp/sessions.h"
#include "mcp/tools_meetings.h"
#include "session/folders.h"
#include "session/store.h"

namespace {

using namespace orlavine;
using Steady = std::chrono::steady_clock;

constexpr int kMeetings = 500;
constexpr int kUtterances = 300;
constexpr int kSessions = 16;
constexpr int kCallsPerSession = 100;

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double resident_mb(pid_t pid) {
  std::ifstream statm(fmt::format("/proc/{}/statm", pid));
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

void write_library(const std::filesystem::path& home) {
  config::set_profile_dir_override(home);
  const char* topics[] = {"Orçamento", "Vendas", "Planejamento", "Retrospectiva", "Contratação"};
  const char* lines[] = {"Bom dia a todos, vamos começar pela pauta de hoje.",
                         "Concordo com o que foi dito, mas precisamos revisar o orçamento antes do deploy.",
                         "Alguém pode compartilhar a tela com o relatório do trimestre?",
                         "Vou anotar isso como ação para a próxima semana.", "Certo."};
  for (int i = 0; i < kMeetings; ++i) {
    testing::FixtureMeeting m;
    m.id = fmt::format("2024{:02}{:02}-{:02}{:02}00-{:03}", 1 + i % 12, 1 + (i / 12) % 28, i / 60 % 24, i % 60, i);
    m.title = fmt::format("{} semanal {}", topics[i % 5], i);
    m.duration_seconds = 1800;
    m.summary = fmt::format("## Resumo\nDiscutimos {} e próximos passos para o trimestre {}.", topics[(i + 1) % 5], i % 4);
    m.roster = std::vector<std::string>{"Ana Souza", fmt::format("Colega {}", i % 50)};
    for (int u = 0; u < kUtterances; ++u) {
      const std::string speaker = u % 3 == 0 ? "Você" : u % 3 == 1 ? "Ana Souza" : fmt::format("Pessoa {}", i % 50);
      m.utterances.emplace_back(speaker, lines[(i + u) % 5]);
    }
    testing::write_meeting(m);
  }
  for (int f = 0; f < 10; ++f) {
    auto folder = session::folders_create(fmt::format("Pasta {}", f), "");
    if (!folder.ok()) continue;
    for (int i = f; i < kMeetings; i += 25) {
      (void)session::folders_add_session(folder->folder.id, fmt::format("2024{:02}{:02}-{:02}{:02}00-{:03}", 1 + i % 12,
                                                                     1 + (i / 12) % 28, i / 60 % 24, i % 60, i));
    }
  }
}

// The real clocks, with the monotonic one movable forward: the server's
// retention periods pass without the benchmark waiting a minute.
class MovableClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now() + ahead_.load(); }
  wall_time wall_now() const override { return std::chrono::system_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                  time_point deadline, const std::function<bool()>& ready) override {
    if (deadline != time_point::max()) deadline -= ahead_.load();
    return SystemClock::instance().wait_until(lock, cv, std::move(stop), deadline, ready);
  }
  void advance(duration d) { ahead_ = ahead_.load() + d; }

 private:
  std::atomic<duration> ahead_{duration::zero()};
};

mcp::McpContext make_context() {
  mcp::McpContext context;
  context.config = std::make_shared<config::Config>();
  context.folders = [] {
    std::vector<search::FolderRef> refs;
    for (auto& f : session::folders_list()) refs.push_back({f.id, f.title, f.session_ids});
    return refs;
  };
  return context;
}

// One client session over one kept-alive connection.
class Session {
 public:
  // `nodelay`: the client disables Nagle's algorithm, as Node's HTTP clients
  // (the assistants' SDK) do; without it, a client that writes the headers and
  // the body apart waits for the server's delayed ACK between them.
  Session(uint16_t port, bool nodelay) : client_("127.0.0.1", port) {
    client_.set_keep_alive(true);
    client_.set_tcp_nodelay(nodelay);
    client_.set_read_timeout(30, 0);
    auto r = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                  R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    if (!r) std::abort();
    id_ = r->get_header_value("Mcp-Session-Id");
    post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  httplib::Result post(const std::string& body) {
    httplib::Headers headers = {{"Accept", "application/json, text/event-stream"}};
    if (!id_.empty()) headers.emplace("Mcp-Session-Id", id_);
    return client_.Post("/mcp", headers, body, "application/json");
  }

  // One call; its round trip in milliseconds.
  double call(const std::string& method, const std::string& params) {
    const std::string body = fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}"{}}})", ++next_, method,
                                         params.empty() ? "" : ",\"params\":" + params);
    const auto t0 = Steady::now();
    auto r = post(body);
    const double ms = ms_since(t0);
    if (!r || r->status != 200 || r->body.find("\"result\"") == std::string::npos) {
      std::fprintf(stderr, "call %s failed: %s\n", method.c_str(), r ? r->body.c_str() : "no answer");
      std::abort();
    }
    return ms;
  }

 private:
  httplib::Client client_;
  std::string id_;
  int next_ = 0;
};

std::string tool(const std::string& name, const std::string& arguments) {
  return fmt::format(R"({{"name":"{}","arguments":{}}})", name, arguments);
}

double timed_shell_ms(const std::string& cmd) {
  const auto t0 = Steady::now();
  if (std::system(cmd.c_str()) < 0) std::abort();
  return ms_since(t0);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/orlavine-mcp-bench-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  std::fprintf(stderr, "writing %d meetings of %d utterances...\n", kMeetings, kUtterances);
  write_library(home);
  // A library's files are older than the few seconds within which the
  // per-file caches re-read a file on every search.
  std::this_thread::sleep_for(FILE_CACHE_SETTLE + std::chrono::milliseconds(200));
  mcp::McpContext context = make_context();

  // Participant search, called directly, next to rg over the same data folder.
  mcp::SearchMeetingsParams by_participant;
  by_participant.participant = "pessoa 7";
  std::vector<double> ours, rg;
  size_t found = 0;
  // The first search reads every file; the later ones only what changed.
  const auto cold_start = Steady::now();
  (void)mcp::search_meetings(context, by_participant, {});
  const double cold = ms_since(cold_start);
  for (int i = 0; i < 7; ++i) {
    const auto t0 = Steady::now();
    auto out = mcp::search_meetings(context, by_participant, {});
    ours.push_back(ms_since(t0));
    found = out.text.size();
    rg.push_back(timed_shell_ms(fmt::format("rg -j1 -i -l 'pessoa 7' '{}' > /dev/null", home.string())));
  }
  // What every search pays before it looks at any transcript.
  std::vector<double> records;
  for (int i = 0; i < 7; ++i) {
    const auto t0 = Steady::now();
    auto all = session::list_session_records();
    records.push_back(ms_since(t0));
  }
  std::vector<double> listing;
  for (int i = 0; i < 7; ++i) {
    const auto t0 = Steady::now();
    auto out = mcp::list_meetings(context, mcp::ListMeetingsParams{}, {});
    listing.push_back(ms_since(t0));
  }

  // The server process: it sends its port, then moves its clock on past the
  // retention of answers ('r') or the idle time of sessions ('s') at each byte
  // it reads, and ends when the pipe closes.
  int to_parent[2], to_child[2];
  if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) std::abort();
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    MovableClock clock;
    mcp::McpContext server_context = make_context();
    server_context.clock = &clock;
    auto status =
        std::make_shared<mcp::McpStatusCell>(mcp::McpStatus{true, false, mcp::mcp_url(0), std::nullopt, std::nullopt});
    auto server = mcp::run_mcp_server(0, status, server_context);
    const uint16_t bound = server->port();
    if (::write(to_parent[1], &bound, sizeof bound) != sizeof bound) std::_Exit(1);
    char command = 0;
    while (::read(to_child[0], &command, 1) == 1) {
      clock.advance((command == 'r' ? mcp::STREAM_RETENTION : mcp::SESSION_IDLE_TIMEOUT) + mcp::MEMORY_TRIM_INTERVAL);
    }
    server.reset();
    std::_Exit(0);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  uint16_t port = 0;
  if (::read(to_parent[0], &port, sizeof port) != sizeof port) std::abort();

  std::vector<double> pings, nagle_pings;
  {
    Session s(port, true);
    for (int i = 0; i < 20; ++i) s.call("ping", "");
    for (int i = 0; i < 500; ++i) pings.push_back(s.call("ping", ""));
    Session nagle(port, false);
    for (int i = 0; i < 50; ++i) nagle_pings.push_back(nagle.call("ping", ""));
  }

  const double rss_before = resident_mb(child);
  const std::vector<std::pair<std::string, std::string>> mix = {
      {"ping", ""},
      {"tools/list", ""},
      {"tools/call", tool("list_meetings", "{}")},
      {"tools/call", tool("list_meetings", R"({"time_range":"last30_days","limit":10})")},
      {"tools/call", tool("get_meetings", R"({"meeting_ids":["20240101-000000-000","20240202-000100-001"]})")},
      {"tools/call", tool("search_meetings", R"({"keywords":["orçamento","budget"],"limit":10})")},
      {"tools/call", tool("list_meeting_folders", "{}")},
      {"tools/call", tool("search_meetings", R"({"participant":"pessoa 7","limit":5})")},
  };
  // Past the retention of the answers, then past the idle time of the
  // sessions; a new session's call wakes the reaper at once instead of at the
  // deadline it computed on the old time.
  const auto move_server_clock = [&](const char* how) {
    if (::write(to_child[1], how, 1) != 1) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Session(port, true).call("ping", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return resident_mb(child);
  };
  struct Load {
    std::vector<double> latencies;
    double seconds = 0;
    double rss_after = 0, rss_expired = 0, rss_idle = 0;
  };
  const auto run_load = [&] {
    Load load;
    std::mutex lock;
    const auto load_start = Steady::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kSessions; ++c) {
      clients.emplace_back([&, c] {
        Session s(port, true);
        std::vector<double> mine;
        for (int i = 0; i < kCallsPerSession; ++i) {
          const auto& [method, params] = mix[static_cast<size_t>(c + i) % mix.size()];
          mine.push_back(s.call(method, params));
        }
        std::lock_guard guard(lock);
        load.latencies.insert(load.latencies.end(), mine.begin(), mine.end());
      });
    }
    for (auto& t : clients) t.join();
    load.seconds = ms_since(load_start) / 1000.0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    load.rss_after = resident_mb(child);
    load.rss_expired = move_server_clock("r");
    load.rss_idle = move_server_clock("s");
    return load;
  };
  // The same load twice: what the first leaves behind must not grow with the second.
  const Load first = run_load();
  const Load second = run_load();

  std::printf("assistant server and search, %d meetings x %d utterances\n\n", kMeetings, kUtterances);
  std::printf("ping, one kept-alive connection:      p50 %.3f ms  p99 %.3f ms  (500 calls)\n", percentile(pings, 0.5),
              percentile(pings, 0.99));
  std::printf("ping, client writing headers and body apart with Nagle on: p50 %.3f ms  (50 calls)\n",
              percentile(nagle_pings, 0.5));
  for (const Load* load : {&first, &second}) {
    std::printf("%d sessions x %d mixed calls, %s:  %.0f calls/s  p50 %.2f ms  p95 %.2f ms  p99 %.2f ms\n", kSessions,
                kCallsPerSession, load == &first ? "first " : "second", static_cast<double>(load->latencies.size()) / load->seconds,
                percentile(load->latencies, 0.5), percentile(load->latencies, 0.95), percentile(load->latencies, 0.99));
    std::printf("  server's resident memory: %.1f MB before the first load; %.1f MB 1 s after, %.1f MB once the "
                "answers kept for resumption expired, %.1f MB once the idle sessions closed\n",
                rss_before, load->rss_after, load->rss_expired, load->rss_idle);
  }
  std::printf("search_meetings by participant:       %.1f ms  vs rg -j1 -i %.1f ms  (%.2fx; medians of 7; %zu bytes)\n",
              percentile(ours, 0.5), percentile(rg, 0.5), percentile(ours, 0.5) / percentile(rg, 0.5), found);
  std::printf("  the first of them, every file read:  %.1f ms\n", cold);
  std::printf("list_meetings, first page:            %.1f ms\n", percentile(listing, 0.5));
  std::printf("reading every meeting record:          %.1f ms\n", percentile(records, 0.5));

  ::close(to_child[1]);
  int child_status = 0;
  ::waitpid(child, &child_status, 0);
  config::set_profile_dir_override(std::nullopt);
  std::filesystem::remove_all(home);
  return 0;
}
