// The call detector against scripted windows, capture streams and processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "detect/detector.h"
#include "detect/step_clock.h"
#include "platform/fake/fake_detect.h"
#include "support/eventually.h"
#include "support/thread_state.h"

namespace orlavine::detect {
namespace {

using namespace std::chrono_literals;
using namespace platform::fake;

// Tests the two probes by themselves and then CallDetector, which runs them on its own thread, one
// cycle per DETECT_PERIOD of a clock that the test moves. Test and detector share the fakes: a
// test scripts windows and streams while the detector sleeps, advances the clock and then reads
// the flags, the log or the count of callbacks. A successful probe sets its flag, a failed one
// leaves it, and repeats of either stay silent. The checks rely on the wait for the thread to
// sleep again; without it they would race with the cycle.
TEST(ProbeTeamsMic, ActiveCaptureStreamsOfTheCallApp) {
  struct Case {
    const char* what;
    std::vector<platform::ProcessId> pids;
    std::map<platform::ProcessId, std::string> names;
    bool active;
  };
  // A stream counts when its pid leads to one of the call app's process names. Pid 9 has no entry
  // in the table and reads as inactive, not as an error; with pids 3 and 7, one match is enough.
  const Case cases[] = {
      {"no stream", {}, {{7, "ms-teams.exe"}}, false},
      {"the Windows app", {7}, {{7, "ms-teams.exe"}}, true},
      {"letter case differs", {7}, {{7, "MS-Teams.EXE"}}, true},
      {"without the extension", {7}, {{7, "ms-teams"}}, true},
      {"the Linux client", {7}, {{7, "teams-for-linux"}}, true},
      {"another app", {7}, {{7, "chromium"}}, false},
      {"a pid not in the table", {9}, {{7, "teams"}}, false},
      {"the app among others", {3, 7}, {{3, "obs"}, {7, "Teams.exe"}}, true},
  };
  for (const Case& c : cases) {
    FakeAudioSessions sessions;
    FakeProcessTable processes;
    sessions.set(c.pids);
    processes.set(c.names);
    auto got = probe_teams_mic(sessions, processes);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.active) << c.what;
    // No process list is taken while nothing records.
    if (c.pids.empty()) {
      EXPECT_EQ(processes.snapshots(), 0) << c.what;
    }
  }
}

TEST(ProbeCallWindow, AnyWindowInACall) {
  FakeAutomationTree tree;
  auto window = [](std::vector<platform::CachedElement> e) { return FakeWindowScript{std::move(e), {}}; };
  struct Case {
    const char* what;
    std::vector<FakeWindowScript> windows;
    bool call;
  };
  // In the last case the first window already answers the question, so the failure behind it does
  // not surface.
  const Case cases[] = {
      {"no window", {}, false},
      {"the second of two in a call", {window({}), window({button("hangup-button")})}, true},
      {"on hold", {window({button("hangup-button"), button("resume-button")})}, false},
      {"a call window before a failing one", {window({button("hangup-button")}), {{}, std::string("x")}}, true},
  };
  for (const Case& c : cases) {
    tree.set_windows(c.windows);
    auto got = probe_call_window(tree);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.call) << c.what;
  }
  // Here no window before the failing one is in a call, so the answer is still open and the caller
  // must get the failure, not a plain false.
  tree.set_windows({window({}), {{}, std::string("elemento indisponível")}});
  EXPECT_EQ(probe_call_window(tree).error().full_text(), "elemento indisponível");
}

class DetectorTest : public ::testing::Test {
 protected:
  // Pid 7 is the call app from the start, so a test turns the microphone on by scripting that pid
  // alone.
  DetectorTest() {
    sessions_->set({});
    processes_->set({{7, "teams-for-linux"}});
  }

  std::unique_ptr<CallDetector> detector(platform::AutomationConnect connect) {
    // The backends hold the fixture's own fakes, so a script changed later reaches the detector
    // while it runs.
    return std::make_unique<CallDetector>(DetectorBackends{std::move(connect), sessions_, processes_}, clock_);
  }

  // Lets one more cycle run and waits until the detector sleeps again.
  void cycle() {
    clock_.manual.advance(DETECT_PERIOD);
    // A failed ASSERT returns from this helper, not from the test, so the test goes on after the
    // failure is reported.
    ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  }

  testing::StepClock clock_;
  std::shared_ptr<FakeAutomationTree> tree_ = std::make_shared<FakeAutomationTree>();
  std::shared_ptr<FakeAudioSessions> sessions_ = std::make_shared<FakeAudioSessions>();
  std::shared_ptr<FakeProcessTable> processes_ = std::make_shared<FakeProcessTable>();
};

TEST_F(DetectorTest, LogsEachChangeOnceAndEachFailureStreakOnce) {
  LogCapture log;
  auto d = detector(connect_to(tree_));
  d->ensure_started();
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));  // the first cycle runs at once
  EXPECT_EQ(tree_->listings(), 1);
  EXPECT_FALSE(d->call_window());
  EXPECT_FALSE(d->mic_active());

  tree_->set_windows({{{button("hangup-button")}, {}}});
  sessions_->set({7});
  // The first cycle logs the two changes; the second sees the same values and must add nothing.
  cycle();
  cycle();
  EXPECT_TRUE(d->call_window());
  EXPECT_TRUE(d->mic_active());

  tree_->fail_listing("a janela sumiu");
  sessions_->fail("servidor de som ausente");
  // Three failing cycles in a row must leave one line for each probe.
  cycle();
  cycle();
  cycle();
  // A failed probe leaves its flag as it was.
  EXPECT_TRUE(d->call_window());
  EXPECT_TRUE(d->mic_active());

  tree_->set_windows({});
  sessions_->set({});
  cycle();
  cycle();
  // The two good cycles before this ended the first streak, so the new failure is logged again. In
  // all, nine cycles, counting the one at the start, leave seven lines.
  tree_->fail_listing("de novo");
  cycle();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[detect] janela de chamada do Teams: ativo",
                             "[detect] microfone do Teams: ativo",
                             "[detect] janelas do Teams: a janela sumiu",
                             "[detect] sessões de áudio: servidor de som ausente",
                             "[detect] janela de chamada do Teams: inativo",
                             "[detect] microfone do Teams: inativo",
                             "[detect] janelas do Teams: de novo",
                         }));
}

TEST_F(DetectorTest, TellsEachNewValueOfAFlagOnceAndNothingElse) {
  // The callback runs on the detector's thread, so the count is atomic; it is declared before the
  // detector in order to outlive it.
  std::atomic<int> told = 0;
  CallDetector d(DetectorBackends{connect_to(tree_), sessions_, processes_}, clock_, [&told] { ++told; });
  d.ensure_started();
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  cycle();
  EXPECT_EQ(told, 0);  // both flags stay false

  struct Step {
    const char* what;
    std::vector<FakeWindowScript> windows;
    std::vector<platform::ProcessId> capturing;
    bool fail;
    int told;
  };
  // told is the running total. Each flag that changes adds one, so "both gone" adds two in a
  // single cycle, from 2 to 4. The failing step before it scripts the same empty windows and
  // streams, but failed probes leave both flags set, so nothing is told until the probes work
  // again.
  const Step steps[] = {
      {"a call window", {{{button("hangup-button")}, {}}}, {}, false, 1},
      {"the same, again", {{{button("hangup-button")}, {}}}, {}, false, 1},
      {"the microphone too", {{{button("hangup-button")}, {}}}, {7}, false, 2},
      {"both probes failing", {}, {}, true, 2},
      {"both gone", {}, {}, false, 4},
      {"quiet", {}, {}, false, 4},
  };
  for (const Step& step : steps) {
    tree_->set_windows(step.windows);
    sessions_->set(step.capturing);
    // The failures go in after the scripts, because setting a script ends a failure; the step that
    // follows recovers in just that way.
    if (step.fail) {
      tree_->fail_listing("a janela sumiu");
      sessions_->fail("servidor de som ausente");
    }
    cycle();
    cycle();
    EXPECT_EQ(told, step.told) << step.what;
  }
}

TEST_F(DetectorTest, WithoutAWindowTreeTheAudioProbeGoesOn) {
  LogCapture log;
  // With no connection there is no window tree to probe. Over two cycles that gives one log line
  // and a flag that stays false, while the audio probe still sets its own.
  auto d = detector(failing_connect("barramento de acessibilidade (AT-SPI) indisponível"));
  sessions_->set({7});
  d->ensure_started();
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  cycle();
  EXPECT_TRUE(d->mic_active());
  EXPECT_FALSE(d->call_window());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[detect] barramento de acessibilidade (AT-SPI) indisponível",
                                                   "[detect] microfone do Teams: ativo"}));
}

TEST_F(DetectorTest, TwoFirstCallersStartOneThread) {
  // Threads that already ran are remembered by id, so that they are not counted as the detector's.
  const auto earlier = orlavine::testing::thread_names();
  auto d = detector(connect_to(tree_));
  std::vector<std::jthread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&d] { d->ensure_started(); });
  // Clearing the vector joins the eight callers, so none of their ensure_started calls is still
  // under way when the threads are counted.
  callers.clear();
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  d->ensure_started();
  // The count of threads started is final once the callers are gone and every
  // thread they started has named itself.
  std::vector<std::string> started;
  ASSERT_TRUE(orlavine::testing::eventually([&] {
    // The list is built anew at each try, since a fresh thread shows another name until it has set
    // its own. all_of also accepts an empty list, so it is the comparison after the wait that
    // settles the number.
    started.clear();
    for (const auto& [id, name] : orlavine::testing::thread_names()) {
      if (!earlier.contains(id)) started.push_back(name);
    }
    return std::all_of(started.begin(), started.end(), [](const std::string& n) { return n == "call-detect"; });
  }));
  EXPECT_EQ(started, std::vector<std::string>{"call-detect"});
  // A second loop would list the windows again in the same period. One listing at the start and
  // one more after a cycle confirm a single loop.
  EXPECT_EQ(tree_->listings(), 1);
  cycle();
  EXPECT_EQ(tree_->listings(), 2);
}

}  // namespace
}  // namespace orlavine::detect
