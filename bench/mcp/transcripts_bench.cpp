// search_transcripts over 2,000 meetings of 300 utterances each, next to
// `rg -i` over the same transcript files in the same run. The phrase is rare,
// so neither stops early: both read every transcript. Prints the median of a
// few runs of each and their ratio.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "config/paths.h"
#include "mcp/fixture_library.h"
#include "mcp/tools_transcripts.h"

namespace {

using namespace orlavine;
using Clock = std::chrono::steady_clock;

constexpr int kMeetings = 2000;
constexpr int kUtterances = 300;
// Odd, so the median is a run that took place: times[3] of the seven once sorted.
constexpr int kRuns = 7;

const char* kSpeakers[] = {"Você", "Ana Souza", "Bruno Lima", "Outros"};
const char* kWords[] = {"orçamento", "cliente", "entrega", "prazo", "reunião", "equipe", "projeto", "relatório",
                        "semana", "contrato", "vendas", "meta"};

void write_library() {
  for (int i = 0; i < kMeetings; ++i) {
    testing::FixtureMeeting m;
    // Month and day go through 336 pairs (12 by 28) before the hour steps up, so the ids of all
    // 2,000 meetings differ. Meeting 337 gets month 2, day 1, hour 1 and minute 37:
    // 20240201-013700-337.
    m.id = fmt::format("2024{:02}{:02}-{:02}{:02}00-{:03}", 1 + i % 12, 1 + (i / 12) % 28, (i / 336) % 24, i % 60,
                       i % 1000);
    m.title = fmt::format("Reunião {}", i);
    m.duration_seconds = 3600;
    for (int u = 0; u < kUtterances; ++u) {
      // The filler never forms the searched phrase, so a hit can come only from the line planted
      // below.
      std::string text = fmt::format("Sobre o {} do {} falamos da {} e do {} número {}.", kWords[(i + u) % 12],
                                     kWords[(i * 7 + u) % 12], kWords[(u * 5) % 12], kWords[(i + 3 * u) % 12], u);
      // Every 40th meeting holds the phrase once, 50 in all, which stays under the search's limit
      // of 100. Its capitals differ from the lower-case query, so a match has to ignore case.
      if (i % 40 == 0 && u == 150) text = "Fechamos a Proposta Comercial revisada.";
      m.utterances.push_back({kSpeakers[u % 4], text});
    }
    testing::write_meeting(m);
  }
}

template <typename F>
double median_ms(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  char pattern[] = "/tmp/orlavine-transcripts-bench-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  config::set_profile_dir_override(home);
  fmt::print("writing {} meetings of {} utterances...\n", kMeetings, kUtterances);
  write_library();
  const std::filesystem::path transcripts = config::data_dir() / "transcripts";

  mcp::McpContext context;
  context.config = std::make_shared<config::Config>();
  std::size_t passages = 0;
  const double tool = median_ms([&] {
    mcp::SearchTranscriptsParams p;
    p.keywords = {"proposta comercial"};
    p.limit = 100;
    const auto out = mcp::search_transcripts(context, p, {});
    // Parsing the reply falls inside the timed call, so it counts towards the tool's figure.
    passages = Json::parse(out.text)["passage_count"].get<std::size_t>();
  });
  // With -c ripgrep counts the matching lines, so it can't leave a file at its first hit. The
  // second glob leaves out the participants files beside the transcripts.
  const std::string rg = fmt::format("rg -i -c --glob '*.json' --glob '!*.participants.json' 'proposta comercial' '{}' >/dev/null",
                                     transcripts.string());
  int rg_status = 0;
  // The time includes starting a shell and rg in each run; the status kept is the last run's.
  const double grep = median_ms([&] { rg_status = std::system(rg.c_str()); });

  fmt::print("search_transcripts: {:.1f} ms (median of {}, {} passages)\n", tool, kRuns, passages);
  // ripgrep exits with 0 only when it found a match, so the ratio is printed only then.
  if (rg_status == 0) {
    fmt::print("rg -i over the same files: {:.1f} ms (median of {})\n", grep, kRuns);
    fmt::print("ratio search_transcripts / rg: {:.1f}x\n", tool / grep);
  } else {
    fmt::print("rg -i did not run (status {}): install ripgrep (scripts/setup)\n", rg_status);
  }
  config::set_profile_dir_override(std::nullopt);
  std::filesystem::remove_all(home);
  return 0;
}
