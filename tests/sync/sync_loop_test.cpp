#include "sync/sync_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace orlavine::sync {
namespace {

using namespace std::chrono_literals;

// Generous real-time bound for the loop thread to react on a loaded machine; no
// assertion depends on it being short.
constexpr auto kReact = 60s;

// Counts the runs and can hold a run open until the test lets it finish.
class Runs {
 public:
  SyncRun body() {
    return [this](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, stop, [&] { return !hold_; });
      ++finished_;
      changed_.notify_all();
    };
  }
  void hold() {
    std::lock_guard guard(mutex_);
    hold_ = true;
  }
  void release() {
    {
      std::lock_guard guard(mutex_);
      hold_ = false;
    }
    changed_.notify_all();
  }
  bool wait_started(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kReact, [&] { return started_ >= n; });
  }
  int started() {
    std::lock_guard guard(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int started_ = 0;
  int finished_ = 0;
  bool hold_ = false;
};

TEST(SyncLoop, RunsAtOnceThenAPeriodAfterTheEndOfEachRun) {
  ManualClock clock;
  Runs runs;
  auto wake = std::make_shared<Notify>();
  Task loop = spawn_sync_loop(clock, wake, runs.body());

  ASSERT_TRUE(runs.wait_started(1));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(59s);
  // Still asleep: the wait is registered and no second run started.
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_EQ(runs.started(), 1);

  clock.advance(1s);
  ASSERT_TRUE(runs.wait_started(2));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(runs.started(), 2);
}

TEST(SyncLoop, AKickDuringTheWaitStartsARunWithoutTimePassing) {
  ManualClock clock;
  Runs runs;
  auto wake = std::make_shared<Notify>();
  Task loop = spawn_sync_loop(clock, wake, runs.body());
  ASSERT_TRUE(runs.wait_started(1));
  ASSERT_TRUE(clock.wait_for_sleepers(1));

  wake->notify();
  ASSERT_TRUE(runs.wait_started(2));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(runs.started(), 2);
}

TEST(SyncLoop, ThreeKicksDuringOneRunCauseExactlyOneMoreRun) {
  ManualClock clock;
  Runs runs;
  auto wake = std::make_shared<Notify>();
  runs.hold();
  Task loop = spawn_sync_loop(clock, wake, runs.body());
  ASSERT_TRUE(runs.wait_started(1));

  wake->notify();
  wake->notify();
  wake->notify();
  runs.release();

  ASSERT_TRUE(runs.wait_started(2));
  // The loop only registers a timed wait once no permit is left, so a sleeping
  // loop after the second run proves the three kicks were spent on it.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(runs.started(), 2);
}

TEST(SyncLoop, StopsWhenItsTaskIsDropped) {
  ManualClock clock;
  Runs runs;
  auto wake = std::make_shared<Notify>();
  {
    Task loop = spawn_sync_loop(clock, wake, runs.body());
    ASSERT_TRUE(runs.wait_started(1));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(runs.started(), 1);
}

// Whether `wake` holds a stored permit (takes it if so), without waiting.
bool has_permit(Notify& wake) {
  ManualClock clock;
  return wake.wait_until(clock, {}, clock.now());
}

TEST(SyncNotifySlot, KicksBeforeTheSlotIsSetAreDroppedAndTheFirstValueStays) {
  SyncNotifySlot slot;
  EXPECT_EQ(slot.get(), nullptr);
  slot.kick();

  auto first = std::make_shared<Notify>();
  EXPECT_EQ(slot.set(first), first);
  EXPECT_FALSE(has_permit(*first));  // the early kick left nothing behind

  auto second = std::make_shared<Notify>();
  EXPECT_EQ(slot.set(second), first);
  EXPECT_EQ(slot.get(), first);

  slot.kick();
  slot.kick();
  EXPECT_FALSE(has_permit(*second));
  EXPECT_TRUE(has_permit(*first));
  EXPECT_FALSE(has_permit(*first));  // two kicks, one permit
}

TEST(SyncNotifySlot, KickSyncSignalsTheProcessWideSlotOnceItIsSet) {
  // The only test in this program that touches the process-wide slot; a
  // repeated run finds it already set and checks the kick only.
  const bool fresh = SYNC_NOTIFY.get() == nullptr;
  if (fresh) kick_sync();
  auto wake = std::make_shared<Notify>();
  std::shared_ptr<Notify> held = SYNC_NOTIFY.set(wake);
  if (fresh) {
    ASSERT_EQ(held, wake);
    EXPECT_FALSE(has_permit(*held));
  }
  kick_sync();
  EXPECT_TRUE(has_permit(*held));
}

}  // namespace
}  // namespace orlavine::sync
