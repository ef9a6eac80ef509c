// The two reads the meeting view waits for: the library list and one meeting.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/paths.h"
#include "session/detail.h"
#include "session/package.h"
#include "session/ids.h"
#include "session/participants.h"
#include "session/store.h"
#include "session/transcript.h"

namespace {

namespace fs = std::filesystem;
using namespace orlavine::session;

// A private profile folder for the run, removed at the end.
class BenchHome {
 public:
  // mkdtemp fills in the X's of `tmpl` in place, so the path is taken after it. The destructor
  // clears the override whoever set it, so only one of these should be alive at a time.
  BenchHome() {
    std::string tmpl = (fs::temp_directory_path() / "orlavine-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    orlavine::config::set_profile_dir_override(path_);
  }
  // The error code keeps a failed removal from throwing out of the destructor.
  ~BenchHome() {
    orlavine::config::set_profile_dir_override(std::nullopt);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

 private:
  fs::path path_;
};

// The same n gives the same record, and starts lie 3,600.5 s apart, so no two share one. record(1)
// starts at 1700003600.5, passed on as 1700003600500 ms for its id, ends 1,800.25 s later and,
// being odd, has no summary.
SessionRecord record(int n) {
  SessionRecord r;
  r.started_at = 1700000000.0 + n * 3600.5;
  r.id = session_id_at(std::chrono::system_clock::time_point(
      std::chrono::milliseconds(static_cast<long long>(r.started_at * 1000))));
  r.title = "Reunião semanal de planejamento " + std::to_string(n);
  r.state = SessionState::Done;
  r.ended_at = r.started_at + 1800.25;
  r.duration_seconds = 1800.25;
  r.has_summary = n % 2 == 0;
  if (r.has_summary) r.summary = std::string(1500, 'x');
  return r;
}

// Saving comes before the timed loop, so only the listing is measured. Of 5,000 records, the 2,500
// even ones carry a summary of 1,500 characters.
void BM_ListSessionRecords(benchmark::State& state) {
  BenchHome home;
  const int count = static_cast<int>(state.range(0));
  for (int n = 0; n < count; ++n) {
    if (!save_session_record(record(n)).ok()) std::abort();
  }
  size_t listed = 0;
  for (auto _ : state) {
    auto records = list_session_records();
    listed = records.size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["records"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListSessionRecords)->Arg(5000)->Unit(benchmark::kMillisecond);

// Loading the meeting and turning it into JSON are timed together, as both are in the loop.
void BM_LoadSessionDetail(benchmark::State& state) {
  BenchHome home;
  const SessionRecord r = record(1);
  if (!save_session_record(r).ok()) std::abort();
  std::vector<Segment> segments;
  for (int i = 0; i < state.range(0); ++i) {
    // Segments last 2 s with 0.5 s between them, and the two speakers take turns: segment 3 runs
    // from 7.5 to 9.5 s and is "Outros".
    segments.push_back({i * 2.5, i * 2.5 + 2.0, i % 2 ? "Outros" : "Você", i % 2 ? "outros" : "voce",
                        "Então a gente combina de revisar o orçamento na próxima semana, " + std::to_string(i)});
  }
  if (!write_transcript(r.id, segments).ok()) std::abort();
  if (!write_participants(r.id, {{"Ana", "Bia", "Caio"}, {{"Ana", 0, 10}}}).ok()) std::abort();
  size_t bytes = 0;
  for (auto _ : state) {
    auto detail = load_session_detail(r.id);
    // A load that failed or lost segments ends the run, so no time is reported for a partial
    // meeting.
    if (!detail.ok() || detail->segments.size() != segments.size()) std::abort();
    const std::string reply = session_detail_to_json(*detail);
    bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadSessionDetail)->Arg(2000)->Unit(benchmark::kMillisecond);

// A package received from someone else whose transcript names a new speaker in
// every segment: the preview lists each once.
void BM_PreviewPackageWithDistinctSpeakers(benchmark::State& state) {
  BenchHome home;
  orlavine::Json segments = orlavine::Json::array();
  for (int i = 0; i < state.range(0); ++i) {
    segments.push_back({{"start", i}, {"end", i + 1}, {"speaker", "S" + std::to_string(i)}, {"text", "x"}});
  }
  const orlavine::Json document = {{"magic", MEETING_PACKAGE_MAGIC},
                                   {"version", 1},
                                   {"record", session_record_to_value(record(1))},
                                   {"segments", segments}};
  // Lies outside the BenchHome folder, so it needs its own removal below; the process id keeps
  // simultaneous runs apart.
  const fs::path path = fs::temp_directory_path() / ("orlavine-bench-" + std::to_string(::getpid()) + ".orla");
  {
    // The end of this block closes the stream, so the whole package is written out before the
    // first preview reads it.
    std::ofstream out(path, std::ios::binary);
    out << orlavine::json_compact(document);
  }
  for (auto _ : state) {
    auto preview = preview_meeting_package(path);
    // Each segment has its own speaker, so the preview must list as many participants as there are
    // segments, 40,000 here.
    if (!preview.ok() || preview->participants.size() != static_cast<size_t>(state.range(0))) std::abort();
    benchmark::DoNotOptimize(preview);
  }
  fs::remove(path);
}
BENCHMARK(BM_PreviewPackageWithDistinctSpeakers)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
