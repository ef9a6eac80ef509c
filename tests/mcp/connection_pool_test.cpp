#include "mcp/connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace orlavine::mcp {
namespace {

// Connections that come one after another are served by one thread, even
// after a burst made more: the thread idle the shortest takes the next one.
TEST(ConnectionPool, OneAfterAnotherKeepsOneThreadBusy) {
  ConnectionPool pool(8);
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
  pool.shutdown();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(pool.threads(), 0u);
}

// Past the limit, connections wait for a thread and are all served; shutdown
// lets the waiting ones run before it joins.
TEST(ConnectionPool, BeyondTheLimitConnectionsWaitTheirTurn) {
  constexpr int kLimit = 3, kJobs = 10;
  ConnectionPool pool(kLimit);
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
  release.count_down();
  pool.shutdown();
  EXPECT_EQ(ran.load(), kJobs);
  EXPECT_LE(most.load(), kLimit);
}

}  // namespace
}  // namespace orlavine::mcp
