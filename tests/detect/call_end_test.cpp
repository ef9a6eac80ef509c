// The call-end watcher: its ticks as a table on simulated seconds, and the
// task on a manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/log.h"
#include "detect/call_end.h"
#include "detect/live_manager.h"
#include "detect/step_clock.h"

namespace orlavine::detect {
namespace {

using namespace std::chrono_literals;

// Drives the call-end logic at two levels. simulate() feeds one pair of flags a second straight to
// call_end_tick and notes when a countdown was set and when the stop was asked for. The fixture
// runs call_end_watcher on its own thread with a clock moved by hand, so the test has to wait for
// the watcher to sleep before it changes a flag or advances time. Both levels expect 193 s for a
// call that ends at 60 s.
struct Flags {
  bool window = false;
  bool mic = false;
};

struct Simulated {
  std::optional<int> stop_at;          // the poll (seconds) that asked for the stop
  std::vector<int> countdown_visible;  // polls after which a deadline was set
};

// Polls once a second from 1 s to 400 s. `keep_at` empties the deadline and
// sets the reset flag when a countdown runs, as keep_recording does.
Simulated simulate(const std::function<Flags(int)>& flags, std::optional<int> keep_at = std::nullopt) {
  const Clock::time_point t0{};
  CallEndState state;
  state.started = t0;
  session::SharedDeadline deadline = std::make_shared<PoisonableMutex<std::optional<Clock::time_point>>>();
  bool reset = false;
  Simulated run;
  for (int t = 1; t <= 400; ++t) {
    // The keep comes before the tick of the same second and counts when there is a deadline to
    // clear: at 208 it clears the countdown that began at 204, at 150 it does nothing. The cell's
    // lock ends with this block, before the tick is given the same deadline.
    if (keep_at && *keep_at == t) {
      auto cell = deadline->lock_even_if_poisoned();
      if (cell->has_value()) {
        cell->reset();
        reset = true;
      }
    }
    const Flags f = flags(t);
    // exchange hands the reset to a single tick; left set, it would be passed again at every later
    // poll.
    const bool stop = call_end_tick(state, {std::exchange(reset, false), f.window, f.mic}, deadline,
                                    t0 + std::chrono::seconds(t));
    if (deadline->lock_even_if_poisoned()->has_value()) run.countdown_visible.push_back(t);
    if (stop) {
      run.stop_at = t;
      break;
    }
  }
  return run;
}

TEST(CallEndTick, WhenTheRecordingStops) {
  struct Case {
    const char* what;
    std::function<Flags(int)> flags;
    std::optional<int> keep_at;
    std::optional<int> stop_at;
  };
  // The seconds count from the first missed poll: last seen at 200, missing at 201, countdown from
  // 204, stop ten seconds later at 214. The same sum gives 251+3+10 = 264, 301+3+10 = 314 and
  // 321+3+10 = 334. For the call that ends at 60 s it would give 74, yet 193 is expected, so an
  // early end is held back longer.
  const Case cases[] = {
      {"no call ever: never armed", [](int) { return Flags{}; }, {}, std::nullopt},
      {"a call that ends at 60 s stops at 193 s", [](int t) { return Flags{t <= 60, false}; }, {}, 193},
      {"a call that ends at 300 s stops 13 s later", [](int t) { return Flags{t <= 300, false}; }, {}, 314},
      {"a gap under 3 s starts no countdown",
       [](int t) { return Flags{t <= 200 || t >= 203, false}; },
       {},
       std::nullopt},
      {"back during the countdown: no stop, armed again",
       [](int t) { return Flags{t <= 200 || (t >= 207 && t <= 250), false}; },
       {},
       264},
      {"keep during the countdown disarms until the call is seen again",
       [](int t) { return Flags{t <= 200, false}; },
       208,
       std::nullopt},
      {"keep, then the call comes back and ends again",
       [](int t) { return Flags{t <= 200 || (t >= 300 && t <= 320), false}; },
       208,
       334},
      {"keep without a countdown does not disarm", [](int t) { return Flags{t <= 200, false}; }, 150, 214},
      {"once the microphone was seen, only it decides",
       [](int t) { return Flags{true, t <= 200}; },
       {},
       214},
      {"the microphone alone arms", [](int t) { return Flags{false, t <= 200}; }, {}, 214},
  };
  // An empty stop_at means no stop within the 400 polls of simulate().
  for (const Case& c : cases) EXPECT_EQ(simulate(c.flags, c.keep_at).stop_at, c.stop_at) << c.what;
}

TEST(CallEndTick, TheCountdownIsVisibleFromThreeSecondsOfAbsenceUntilTheCallReturns) {
  Simulated run = simulate([](int t) { return Flags{t <= 200 || t >= 207, false}; });
  // The first poll without the call is 201, so three seconds have passed at 204. At 207 the call
  // is back, and the deadline must be gone in that same poll.
  EXPECT_EQ(run.countdown_visible, (std::vector<int>{204, 205, 206}));
  EXPECT_EQ(run.stop_at, std::nullopt);
}

class CallEndWatcherTest : public ::testing::Test {
 protected:
  CallEndWatcherTest() {
    watch_.id = testing::LIVE_ID;
    watch_.deadline = std::make_shared<PoisonableMutex<std::optional<Clock::time_point>>>();
    watch_.reset = std::make_shared<std::atomic<bool>>(false);
    watch_.sessions = sessions_;
    // The microphone stays false, so the window alone decides. Its flag is atomic because the test
    // sets it while the watcher's thread reads it.
    watch_.flags = {[this] { ++ensured_; }, [this] { return window_.load(); }, [] { return false; }};
    watch_.stop_recording = [this]() -> Status {
      // Written on the watcher's thread and read after join, so it needs no lock.
      stopped_at_ = clock_.now();
      return Err("Nenhuma captura em andamento.");
    };
    watch_.clock = &clock_;
  }

  testing::StepClock clock_;
  std::shared_ptr<session::SharedSessionManager> sessions_ = testing::manager_recording();
  CallEndWatch watch_;
  std::atomic<bool> window_{true};
  std::atomic<int> ensured_{0};
  std::optional<Clock::time_point> stopped_at_;
};

TEST_F(CallEndWatcherTest, StopsAbout193SecondsInForACallThatEndedAt60) {
  LogCapture log;
  const Clock::time_point t0 = clock_.now();
  std::atomic<bool> done{false};
  Task task("call-end", [this, &done](std::stop_token stop) {
    call_end_watcher(watch_, stop);
    done = true;
  });
  while (clock_.now() - t0 < 400s) {
    // Once the watcher has returned, no sleeper would come any more; the done check ends the wait
    // in that case.
    ASSERT_TRUE(clock_.settle(1, [&] { return done.load(); }));
    if (done) break;
    // The poll after this advance sees the call until 60 s.
    window_ = clock_.now() + 1s - t0 <= 60s;
    clock_.manual.advance(1s);
  }
  task.join();
  ASSERT_TRUE(stopped_at_);
  EXPECT_EQ(*stopped_at_ - t0, 193s);
  EXPECT_GT(ensured_.load(), 0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[call-end] chamada do Teams encerrada; parando 20250101-090000-000",
                                                   "[call-end] falha ao parar: Nenhuma captura em andamento."}));
}

TEST_F(CallEndWatcherTest, EndsWithoutAStopOnceTheRecordingIsNoLongerLive) {
  Task task("call-end", [this](std::stop_token stop) { call_end_watcher(watch_, stop); });
  ASSERT_TRUE(clock_.settle(1, [] { return false; }));
  // The window still shows a call, so the cleared recording is what makes the watcher end, at the
  // poll that the advance brings on.
  session::lock_session_manager(*sessions_)->current.reset();
  clock_.manual.advance(1s);
  task.join();
  EXPECT_FALSE(stopped_at_);
}

}  // namespace
}  // namespace orlavine::detect
