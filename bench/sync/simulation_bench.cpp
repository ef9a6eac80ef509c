// Many more seeds of the synchronisation simulation than the suite runs.
//   sync_simulation_bench [seeds [first [steps [mode]]]]
// mode: a comma-separated list of own, writes and first.
// With "own", an edit made during a run may also land right after the run's
// writes of the edited meeting (Edits::AlsoAtTheirOwn). With "writes", kills
// and power cuts land only at the steps of the atomic writes and journal
// appends (Stops::AtWrites), as the kept scripts were found; otherwise at
// any file call. With "first", the first failing seed ends the bench, not
// shrunk (how far a planted fault lets the seeds go); ORLAVINE_SIM_SKIP, a
// comma-separated list of seeds, passes over seeds known to fail anyway.
// Prints each failing seed, shrunk, as a script to keep in
// tests/sync/simulation_test.cpp, and the totals; exits 1 when any failed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sync/simulation.h"

int main(int argc, char** argv) {
  using namespace orlavine::sync::testing;
  const unsigned seeds = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 500;
  const unsigned first = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
  const int steps = argc > 3 ? std::atoi(argv[3]) : 40;
  const std::string mode = argc > 4 ? argv[4] : "";
  const Edits edits = mode.find("own") != std::string::npos ? Edits::AlsoAtTheirOwn : Edits::AtOtherMeetings;
  const Stops stops = mode.find("writes") != std::string::npos ? Stops::AtWrites : Stops::AtCalls;
  const bool first_only = mode.find("first") != std::string::npos;
  const SimOutcome total = play_seeds(
      first, seeds, steps,
      [&](unsigned seed, const auto& script, const auto& outcome) {
        if (const char* skip = std::getenv("ORLAVINE_SIM_SKIP");
            skip != nullptr && ("," + std::string(skip) + ",").find("," + std::to_string(seed) + ",") != std::string::npos) {
          return;
        }
        std::printf("seed %u fails:\n", seed);
        for (const auto& violation : outcome.violations) std::printf("  %s\n", violation.c_str());
        if (first_only) {
          std::fflush(stdout);
          std::_Exit(1);
        }
        const auto shorter = shrink(script, Services::PerAccount, edits, stops);
        std::printf("shrunk to %zu of %zu steps:\n%s", shorter.size(), script.size(), describe(shorter).c_str());
        std::fflush(stdout);
      },
      edits, stops);
  std::printf("%u seeds of %d steps from seed %u: %d runs, %d kills, %d power cuts (%d files torn, %d renames and %d "
              "removals undone), %d of them at folders.json, %d saves of the user's ended, %d edits during runs (%d right "
              "after the run wrote that meeting), %d in the tick of the sync's write or read; %zu failed\n",
              seeds, steps, first, total.runs, total.kills, total.cuts, total.lost, total.lost_renames, total.lost_unlinks,
              total.at_folders, total.killed_saves, total.edits_during_runs, total.edits_after_own_writes,
              total.tied_edits, total.violations.size());
  return total.violations.empty() ? 0 : 1;
}
