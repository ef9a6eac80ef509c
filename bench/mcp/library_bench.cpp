// The assistant's reading tools over a heavy user's library (bench/library:
// one-hour meetings of ~700 utterances), at each size given (default 1,000
// and 10,000), each size in a process of its own so no cache carries over:
//  - list_meetings, first page;
//  - search_meetings by keyword, and by participant;
//  - search_transcripts of a word said nowhere (every transcript is read),
//    next to `grep -rliF` of the same word over the same transcript files;
//  - the same transcript search by four clients at once, next to four one
//    after another.
// Each is called once cold (the process's first call), then timed warm: the
// median of up to seven runs, fewer when one run is long.
//
// The libraries are written once under $ORLAVINE_BENCH_LIBRARIES (default
// /tmp) and reused by later runs.
#include <fmt/core.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "core/file_cache.h"
#include "heavy_library.h"
#include "mcp/tools_meetings.h"
#include "mcp/tools_transcripts.h"
#include "session/folders.h"

namespace {

using namespace orlavine;
using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

struct Timing {
  double cold = 0;
  double warm = 0;  // median
  int runs = 0;
};

// One cold call, then warm calls until seven ran or 60 s went by.
template <typename F>
Timing timed(F&& call) {
  Timing t;
  auto t0 = Steady::now();
  call();
  t.cold = ms_since(t0);
  std::vector<double> warm;
  const auto budget_start = Steady::now();
  while (warm.size() < 7 && (warm.size() < 1 || ms_since(budget_start) < 60'000)) {
    t0 = Steady::now();
    call();
    warm.push_back(ms_since(t0));
  }
  std::sort(warm.begin(), warm.end());
  t.warm = warm[warm.size() / 2];
  t.runs = static_cast<int>(warm.size());
  return t;
}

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

void check(const mcp::ToolOutcome& out, const char* what) {
  if (out.is_error) {
    fmt::print(stderr, "{} failed: {}\n", what, out.text);
    std::abort();
  }
}

std::size_t count_of(const mcp::ToolOutcome& out, const char* key) {
  return Json::parse(out.text)[key].get<std::size_t>();
}

void measure(std::size_t meetings) {
  const char* base = std::getenv("ORLAVINE_BENCH_LIBRARIES");
  const std::filesystem::path profile =
      std::filesystem::path(base ? base : "/tmp") / fmt::format("orlavine-bench-library-{}", meetings);
  bench::LibraryShape shape;
  shape.meetings = meetings;
  const auto write_start = Steady::now();
  if (bench::ensure_library(profile, shape)) {
    fmt::print("  wrote the library in {:.1f} s\n", ms_since(write_start) / 1000);
    std::this_thread::sleep_for(FILE_CACHE_SETTLE + std::chrono::milliseconds(200));
  }
  const auto files = bench::transcript_json_files();
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += std::filesystem::file_size(f);
  fmt::print("  {} meetings, {} transcript JSON files, {:.0f} MB\n", meetings, files.size(), bytes / 1e6);

  const mcp::McpContext context = make_context();
  std::size_t n = 0;
  const auto print = [&](const char* what, const Timing& t, const std::string& extra) {
    fmt::print("  {:<44} warm {:>9.1f} ms (median of {})  cold {:>9.1f} ms  {}\n", what, t.warm, t.runs, t.cold, extra);
  };

  const Timing list = timed([&] {
    auto out = mcp::list_meetings(context, mcp::ListMeetingsParams{}, {});
    check(out, "list_meetings");
    n = count_of(out, "total_count");
  });
  print("list_meetings, first page", list, fmt::format("total_count {}", n));

  const Timing keyword = timed([&] {
    mcp::SearchMeetingsParams p;
    p.keywords = std::vector<std::string>{"auditoria"};
    auto out = mcp::search_meetings(context, p, {});
    check(out, "search_meetings");
    n = count_of(out, "total_count");
  });
  print("search_meetings, keyword \"auditoria\"", keyword, fmt::format("total_count {}", n));

  const Timing participant = timed([&] {
    mcp::SearchMeetingsParams p;
    p.participant = "yasmin quint";
    auto out = mcp::search_meetings(context, p, {});
    check(out, "search_meetings");
    n = count_of(out, "total_count");
  });
  print("search_meetings, participant \"yasmin quint\"", participant, fmt::format("total_count {}", n));

  const auto absent = [&] {
    mcp::SearchTranscriptsParams p;
    p.keywords = {bench::ABSENT_WORD};
    auto out = mcp::search_transcripts(context, p, {});
    check(out, "search_transcripts");
    return count_of(out, "passage_count");
  };
  const Timing transcripts = timed([&] { n = absent(); });
  print("search_transcripts, an absent word", transcripts, fmt::format("passages {}", n));

  // grep over exactly the files the search reads, from a list file so the
  // command line stays short.
  const std::filesystem::path list_file = profile / "bench-transcripts.list";
  {
    std::ofstream out(list_file);
    for (const auto& f : files) out << f.string() << '\n';
  }
  const std::string grep_cmd =
      fmt::format("xargs -a '{}' -d '\\n' grep -liF '{}' > /dev/null", list_file.string(), bench::ABSENT_WORD);
  const Timing grep = timed([&] {
    if (std::system(grep_cmd.c_str()) < 0) std::abort();
  });
  print("grep -liF, the same word over the same files", grep, "");
  fmt::print("  {:<44} {:.2f}x\n", "search_transcripts / grep, warm", transcripts.warm / grep.warm);

  // Four clients: one after another, then at once.
  if (transcripts.warm < 20'000) {
    auto t0 = Steady::now();
    for (int i = 0; i < 4; ++i) absent();
    const double serial = ms_since(t0);
    t0 = Steady::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) clients.emplace_back([&] { absent(); });
    for (auto& c : clients) c.join();
    const double parallel = ms_since(t0);
    fmt::print("  {:<44} {:.1f} ms one after another, {:.1f} ms at once ({:.2f}x)\n",
               "search_transcripts by four clients", serial, parallel, serial / parallel);
  }
  config::set_profile_dir_override(std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000};
  for (std::size_t meetings : sizes) {
    fmt::print("library of {} meetings\n", meetings);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
      measure(meetings);
      std::fflush(stdout);
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
