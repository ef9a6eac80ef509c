#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "core/clock.h"
#include "support/eventually.h"
#include "support/thread_state.h"

namespace orlavine {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AdvancingWakesOnlyTheSleepersThatFellDue) {
  ManualClock clock;
  std::atomic<int> woke_short{0}, woke_long{0};
  std::jthread short_sleeper([&](std::stop_token st) { woke_short = clock.sleep_for(st, 2s) ? 1 : -1; });
  std::jthread long_sleeper([&](std::stop_token st) { woke_long = clock.sleep_for(st, 60s) ? 1 : -1; });
  const auto t0 = clock.now();
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_TRUE(clock.sleeps_until(t0 + 2s));
  EXPECT_TRUE(clock.sleeps_until(t0 + 60s));
  EXPECT_FALSE(clock.sleeps_until(t0 + 1s));

  clock.advance(1999ms);
  EXPECT_EQ(clock.sleepers(), 2u);
  clock.advance(1ms);
  short_sleeper.join();
  EXPECT_EQ(woke_short, 1);
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_FALSE(clock.sleeps_until(t0 + 2s));
  EXPECT_EQ(woke_long, 0);

  clock.set(clock.now() + 58s);
  long_sleeper.join();
  EXPECT_EQ(woke_long, 1);
}

// After an advance, a polling task wakes and sleeps again at a new deadline.
// Until it has, the old sleep is still registered but due: a test waiting for
// "a sleeper" must not take it for the new one, or its next advance can land
// before the task reads the clock for its next deadline and be lost. Right
// after an advance the woken sleep is most often still registered; it must
// never count.
TEST(ManualClock, ASleeperWhoseDeadlineHasComeIsNotCountedAsWaiting) {
  ManualClock clock;
  int counted = 0;
  for (int trial = 0; trial < 100; ++trial) {
    std::jthread sleeper([&] { (void)clock.sleep_for({}, 1s); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(1s);
    if (clock.wait_for_sleepers(1, 0ms)) ++counted;
  }
  EXPECT_EQ(counted, 0);
}

TEST(ManualClock, StopEndsASleepEarlyAndSaysSo) {
  ManualClock clock;
  std::optional<bool> result;
  std::jthread sleeper([&](std::stop_token st) { result = clock.sleep_for(st, 1h); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  sleeper.request_stop();
  sleeper.join();
  EXPECT_EQ(result, false);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClock, ADeadlineAlreadyPassedReturnsAtOnce) {
  ManualClock clock;
  clock.advance(10s);
  EXPECT_TRUE(clock.sleep_until({}, clock.now() - 1s));
  EXPECT_TRUE(clock.sleep_until({}, clock.now()));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(clock.sleep_for(stopped.get_token(), 1s));
}

TEST(ManualClock, CalendarMovesWithMonotonicTimeAndNeverBackwards) {
  const auto start = Clock::wall_time(std::chrono::seconds(1700000000));
  ManualClock clock(start);
  const auto t0 = clock.now();
  EXPECT_EQ(clock.wall_now(), start);
  clock.advance(90s);
  EXPECT_EQ(clock.now() - t0, 90s);
  EXPECT_EQ(clock.wall_now(), start + 90s);
  clock.set(t0);
  EXPECT_EQ(clock.now() - t0, 90s);
}

TEST(SystemClock, SleepsAndIsWokenByAStop) {
  Clock& clock = SystemClock::instance();
  const auto t0 = clock.now();
  EXPECT_TRUE(clock.sleep_for({}, 5ms));
  EXPECT_GE(clock.now() - t0, 5ms);

  std::optional<bool> result;
  std::atomic<pid_t> sleeping = 0;
  std::jthread sleeper([&](std::stop_token st) {
    sleeping = testing::current_thread_id();
    result = clock.sleep_until(st, Clock::time_point::max());
  });
  // The stop must wake a sleep, not only keep one from starting.
  ASSERT_TRUE(testing::eventually([&] { return testing::blocked_on_futex(sleeping); }));
  sleeper.request_stop();
  sleeper.join();
  EXPECT_EQ(result, false);
}

}  // namespace
}  // namespace orlavine
