#include "core/warm_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace orlavine {
namespace {

// Jobs that come one after another run on one thread, even after a burst made
// more: the thread idle the shortest takes the next one.
TEST(WarmPool, OneAfterAnotherKeepsOneThreadBusy) {
  WarmPool pool("test-pool", 8);
  std::latch both(2);
  for (int i = 0; i < 2; ++i) pool.enqueue([&] { both.arrive_and_wait(); });
  // Waits for the burst's threads to be idle again, and for each next job's.
  const auto settle = [&] {
    while (pool.idle_threads() != 2) std::this_thread::yield();
  };
  settle();
  std::mutex mutex;
  std::set<std::thread::id> seen;
  for (int i = 0; i < 20; ++i) {
    pool.enqueue([&] {
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
    });
    settle();
  }
  EXPECT_EQ(pool.threads(), 2u);
  pool.shutdown(WarmPool::Waiting::Run);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(pool.threads(), 0u);
}

// Past the limit, jobs wait for a thread; at shutdown the waiting ones are
// run or dropped as asked, and nothing runs after it.
TEST(WarmPool, BeyondTheLimitJobsWaitTheirTurn) {
  constexpr int kLimit = 3, kJobs = 10;
  for (const auto waiting : {WarmPool::Waiting::Run, WarmPool::Waiting::Drop}) {
    WarmPool pool("test-pool", kLimit);
    std::latch release(1);
    std::latch started(kLimit);
    std::atomic<int> ran{0}, running{0}, most{0};
    for (int i = 0; i < kJobs; ++i) {
      pool.enqueue([&, i] {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (i < kLimit) {
          started.count_down();
          release.wait();
        }
        --running;
        ++ran;
      });
    }
    started.wait();
    EXPECT_EQ(pool.threads(), static_cast<std::size_t>(kLimit));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(pool.waiting_jobs(), static_cast<std::size_t>(kJobs - kLimit));
    std::thread stopper([&] { pool.shutdown(waiting); });
    // The running jobs hold the shutdown until they are let go; a dropping
    // one lets the waiting jobs go first.
    if (waiting == WarmPool::Waiting::Drop) {
      while (pool.waiting_jobs() != 0) std::this_thread::yield();
    }
    release.count_down();
    stopper.join();
    EXPECT_EQ(ran.load(), waiting == WarmPool::Waiting::Run ? kJobs : kLimit);
    EXPECT_LE(most.load(), kLimit);
    pool.enqueue([&] { ++ran; });
    EXPECT_EQ(ran.load(), waiting == WarmPool::Waiting::Run ? kJobs : kLimit);
  }
}

// A thread is let go only when it sat idle from one look to the next: the one
// that ran a job in between stays, and the pool still makes threads after.
TEST(WarmPool, IdleThreadsGoAtTheSecondLookWithoutWork) {
  WarmPool pool("test-pool", 8);
  std::latch all(3);
  for (int i = 0; i < 3; ++i) pool.enqueue([&] { all.arrive_and_wait(); });
  const auto settle = [&](std::size_t idle) {
    while (pool.idle_threads() != idle) std::this_thread::yield();
  };
  settle(3);
  EXPECT_EQ(pool.retire_idle(), 0u);  // only marked
  std::atomic<int> ran{0};
  pool.enqueue([&] { ++ran; });
  settle(3);
  EXPECT_EQ(pool.retire_idle(), 2u);  // the one that ran stays, marked now
  EXPECT_EQ(pool.threads(), 1u);
  EXPECT_EQ(pool.retire_idle(), 1u);
  EXPECT_EQ(pool.threads(), 0u);
  pool.enqueue([&] { ++ran; });
  pool.shutdown(WarmPool::Waiting::Run);
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(pool.retire_idle(), 0u);
}

// A job handed to an idle thread may run, and the thread be let go, before
// the enqueuing thread returns: the wake-up must be done with the thread by
// then. A checker of data races sees the wake-up touch the let-go thread's
// state otherwise.
TEST(WarmPool, AThreadLetGoRightAfterItsJobIsNoLongerTouchedByTheWakeUp) {
  WarmPool pool("test-pool", 1);
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> warm{false}, ran{false};
    pool.enqueue([&] { warm = true; });  // a thread of its own, idle once done
    while (!warm || pool.idle_threads() != 1) std::this_thread::yield();
    std::thread enqueuer([&] { pool.enqueue([&] { ran = true; }); });
    while (!ran || pool.idle_threads() != 1) std::this_thread::yield();
    EXPECT_EQ(pool.retire_idle(), 0u);
    EXPECT_EQ(pool.retire_idle(), 1u);
    enqueuer.join();
  }
}

}  // namespace
}  // namespace orlavine
