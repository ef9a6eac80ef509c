// The meeting tools read the whole library on every call (no index, no cache):
// these figures show what one call costs at 2,000 meetings.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>

#include "config/paths.h"
#include "mcp/fixture_library.h"
#include "mcp/tools_meetings.h"

namespace {

using namespace orlavine;

constexpr int kMeetings = 2000;

struct Library {
  std::filesystem::path home;
  mcp::McpContext context;

  Library() {
    char pattern[] = "/tmp/orlavine-mcp-bench-XXXXXX";
    home = ::mkdtemp(pattern);
    config::set_profile_dir_override(home);
    const char* topics[] = {"Orçamento", "Vendas", "Planejamento", "Retrospectiva", "Contratação"};
    for (int i = 0; i < kMeetings; ++i) {
      testing::FixtureMeeting m;
      m.id = fmt::format("2024{:02}{:02}-00{:02}{:02}-{:03}", 1 + i % 12, 1 + (i / 12) % 28, i / 60, i % 60, i % 1000);
      m.title = fmt::format("{} semanal {}", topics[i % 5], i);
      m.duration_seconds = 1800;
      m.summary = fmt::format("## Resumo\nDiscutimos {} e próximos passos para o trimestre {}.", topics[(i + 1) % 5], i % 4);
      if (i % 3 == 0) m.private_notes = "Lembrar: orçamento de 2025 e budget review.";
      m.roster = std::vector<std::string>{"Ana Souza", fmt::format("Pessoa {}", i % 50)};
      m.utterances = {{"Você", "Bom dia a todos."}, {"Ana Souza", "Vamos começar."}, {"Outros", "Certo."}};
      testing::write_meeting(m);
    }
    context.config = std::make_shared<config::Config>();
  }
  ~Library() {
    config::set_profile_dir_override(std::nullopt);
    std::filesystem::remove_all(home);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

void BM_ListMeetingsFirstPage(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto out = mcp::list_meetings(lib.context, mcp::ListMeetingsParams{}, {});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ListMeetingsFirstPage)->Unit(benchmark::kMillisecond);

void BM_SearchMeetingsKeywords(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    mcp::SearchMeetingsParams p;
    p.keywords = std::vector<std::string>{"orçamento 2025", "budget", "planejamento"};
    auto out = mcp::search_meetings(lib.context, p, {});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SearchMeetingsKeywords)->Unit(benchmark::kMillisecond);

void BM_SearchMeetingsParticipant(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    mcp::SearchMeetingsParams p;
    p.participant = "pessoa 7";
    auto out = mcp::search_meetings(lib.context, p, {});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SearchMeetingsParticipant)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
