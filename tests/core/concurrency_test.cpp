/*
 * Exercises the thread primitives from single signals up to a pool: Notify, Watch, Semaphore,
 * Queue, Oneshot, Task, TaskSet, PoisonableMutex and BlockingPool. The usual pattern is to start a
 * waiter on its own thread, end its wait by a signal, a deadline, a close or a stop, join it, and
 * only then read the result it wrote. Timed waits run on a ManualClock, and the test calls
 * wait_for_sleepers() before it moves the clock. Without that, the waiter could compute its
 * deadline from the advanced time and never wake.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency.h"
#include "support/eventually.h"

namespace orlavine {
namespace {

using namespace std::chrono_literals;

// Counts live instances, to see what a channel destroys and when.
struct Tracked {
  explicit Tracked(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) { ++*count; }
  // The move leaves the source's count null, so its destructor subtracts nothing and a value moved
  // through a channel is still counted once.
  Tracked(Tracked&& o) noexcept : count(std::move(o.count)) {}
  ~Tracked() {
    if (count) --*count;
  }
  std::shared_ptr<std::atomic<int>> count;
};

// ---- Notify

TEST(Notify, SignalsWhileNobodyWaitsCoalesceIntoOneStoredPermit) {
  ManualClock clock;
  Notify notify;
  notify.notify();
  notify.notify();
  notify.notify();
  EXPECT_TRUE(notify.wait({}));  // the stored permit ends this wait at once

  std::optional<bool> second;
  // The first wait used up the permit, so this one can end only by its deadline or a stop.
  std::jthread waiter([&](std::stop_token st) { second = notify.wait_until(clock, st, clock.now() + 60s); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(60s);
  waiter.join();
  EXPECT_EQ(second, false);  // only one permit was kept
}

TEST(Notify, ASignalWakesATimedWaitBeforeItsDeadline) {
  ManualClock clock;
  Notify notify;
  std::optional<bool> got;
  std::jthread waiter([&](std::stop_token st) { got = notify.wait_until(clock, st, clock.now() + 60s); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // The clock is never advanced, so a true result can come only from the signal.
  notify.notify();
  waiter.join();
  EXPECT_EQ(got, true);
  // The woken wait must also take its sleep off the clock, or later sleeper counts would be wrong.
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(Notify, AStopEndsTheWaitAndLeavesALaterPermitForTheNextOne) {
  Notify notify;
  std::optional<bool> got;
  std::jthread waiter([&](std::stop_token st) { got = notify.wait(st); });
  // The stop may come before or after the wait begins; both must give false.
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(got, false);
  notify.notify();
  EXPECT_TRUE(notify.wait({}));
}

// ---- Watch

TEST(Watch, ReceiversSeeChangesAndThenTheClose) {
  auto [tx, rx] = Watch<bool>::open(false);
  // The value given to open() counts as already seen.
  EXPECT_FALSE(rx.has_changed());
  // Subscribed before the send, so this receiver has the change to true still unseen when the
  // sender goes.
  WatchReceiver<bool> other = tx.subscribe();

  tx.send(true);
  EXPECT_TRUE(rx.borrow());
  EXPECT_TRUE(rx.has_changed());  // borrow() leaves it unseen
  // changed() is what marks the value as seen, unlike borrow().
  EXPECT_EQ(rx.changed({}), WaitStatus::Ready);
  EXPECT_FALSE(rx.has_changed());

  std::optional<WaitStatus> seen;
  // The receiver moves into the thread, and the lambda is mutable because changed() updates what
  // the receiver has seen.
  std::jthread waiter([&, r = std::move(rx)](std::stop_token st) mutable { seen = r.changed(st); });
  { auto dropped = std::move(tx); }
  waiter.join();
  EXPECT_EQ(seen, WaitStatus::Closed);
  // A change not yet seen is still delivered before the close.
  EXPECT_EQ(other.changed({}), WaitStatus::Ready);
  EXPECT_TRUE(other.borrow());
  EXPECT_EQ(other.changed({}), WaitStatus::Closed);
}

TEST(Watch, TimedWaitEndsOnItsDeadlineOrAtOnceOnAChange) {
  ManualClock clock;
  auto [tx, rx] = Watch<int>::open(0);

  std::optional<WaitStatus> first;
  // rx is a structured binding, which clang lets a lambda reach only through an init-capture.
  std::jthread timed([&, &rx = rx](std::stop_token st) { first = rx.changed_until(clock, st, clock.now() + 2s); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2s);
  timed.join();
  EXPECT_EQ(first, WaitStatus::TimedOut);

  std::optional<WaitStatus> second;
  std::jthread woken([&, &rx = rx](std::stop_token st) { second = rx.changed_until(clock, st, clock.now() + 2s); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // The 2 s deadline has not come, since the clock stands still here; Ready must be due to the
  // send.
  tx.send(7);
  woken.join();
  EXPECT_EQ(second, WaitStatus::Ready);
  EXPECT_EQ(rx.borrow(), 7);

  std::optional<WaitStatus> third;
  // The previous wait already consumed the change to 7, so nothing is pending and only the stop
  // can end this one.
  std::jthread stopped([&, &rx = rx](std::stop_token st) { third = rx.changed_until(clock, st, clock.now() + 2s); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  stopped.request_stop();
  stopped.join();
  EXPECT_EQ(third, WaitStatus::Stopped);
}

// ---- Semaphore

TEST(Semaphore, NeverMoreThanItsPermitsHeldAcrossThreads) {
  constexpr int kPermits = 4;
  Semaphore limiter(kPermits);
  // holding is the number of workers inside at this moment, most the highest number seen so far.
  std::atomic<int> holding{0}, most{0}, done{0};
  std::vector<std::jthread> workers;
  for (int i = 0; i < 16; ++i) {
    workers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        auto permit = limiter.acquire({});
        // A failed ASSERT in a lambda leaves only that lambda, so the worker would skip ++done;
        // the check for 16 below catches it.
        ASSERT_TRUE(permit.has_value());
        const int now = ++holding;
        int seen = most.load();
        // Raises most to now unless another thread has gone higher. With now = 3 and most = 2 it
        // stores 3; if another thread wrote 4 first, the failed exchange loads 4 into seen and the
        // loop ends.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Giving up the processor while holding the permit makes overlap between workers likelier.
        std::this_thread::yield();
        // Lowered before the permit is released at the end of the round, so holding never exceeds
        // the permits really out.
        --holding;
      }
      ++done;
    });
  }
  for (auto& w : workers) w.join();  // join, not destroy: a jthread's destructor requests a stop
  EXPECT_EQ(done, 16);
  EXPECT_LE(most, kPermits);
  EXPECT_GE(most, 1);
  EXPECT_EQ(limiter.available(), static_cast<std::size_t>(kPermits));
}

TEST(Semaphore, PermitGoesBackOnDestructionAndAcquireHonoursAStop) {
  Semaphore limiter(1);
  {
    auto permit = limiter.try_acquire();
    ASSERT_TRUE(permit);
    // The only permit is out, and try_acquire gives up where acquire would wait.
    EXPECT_FALSE(limiter.try_acquire());

    bool got = true;
    std::jthread waiter([&](std::stop_token st) { got = limiter.acquire(st).has_value(); });
    // Stopped once it waits, not before it gets there.
    ASSERT_TRUE(testing::eventually([&] { return limiter.waiting() == 1; }));
    waiter.request_stop();
    waiter.join();
    EXPECT_FALSE(got);
    EXPECT_EQ(limiter.waiting(), 0u);
  }
  // The scope's end destroyed the permit, and the stopped waiter took none with it.
  EXPECT_EQ(limiter.available(), 1u);
  EXPECT_TRUE(limiter.try_acquire());
}

// ---- Queue

TEST(Queue, DeliversInOrderAndClosesWhenTheLastSenderGoes) {
  auto [tx, rx] = Queue<int>::open();
  {
    // A copied sender keeps the queue open by itself, so the queue closes only when both are gone.
    Sender<int> copy = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(copy.send(2));
    // Moving tx into a local ends its life at this brace; the binding itself would last until the
    // end of the test.
    auto gone = std::move(tx);
  }
  // Both senders are gone; what was queued still comes out, then the end.
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  // Recv without a stop token would block on an open empty queue; here the close lets it return.
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Queue, ABlockedReceiverWakesForASendAndForAStop) {
  auto [tx, rx] = Queue<std::string>::open();
  std::optional<std::string> got;
  std::jthread receiver([&, &rx = rx](std::stop_token st) { got = rx.recv(st); });
  // Whether the receiver is already blocked or not yet waiting, it must get the item.
  tx.send("job");
  receiver.join();
  EXPECT_EQ(got, "job");

  // got still holds "job", so the nullopt checked below must have been written by this second
  // recv.
  std::jthread stopped([&, &rx = rx](std::stop_token st) { got = rx.recv(st); });
  stopped.request_stop();
  stopped.join();
  EXPECT_EQ(got, std::nullopt);
  // A stop ends one recv call, not the queue.
  EXPECT_FALSE(tx.is_closed());
}

TEST(Queue, DroppingTheReceiverDestroysQueuedItemsAndFailsLaterSends) {
  auto alive = std::make_shared<std::atomic<int>>(0);
  auto [tx, rx] = Queue<Tracked>::open();
  EXPECT_TRUE(tx.send(Tracked(alive)));
  EXPECT_TRUE(tx.send(Tracked(alive)));
  // Two, although the items were moved on the way in: moved-from values no longer count.
  EXPECT_EQ(*alive, 2);
  { auto gone = std::move(rx); }
  EXPECT_EQ(*alive, 0);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(Tracked(alive)));
  // A refused item is destroyed, not kept by the closed queue.
  EXPECT_EQ(*alive, 0);
  // A default-made Sender has no queue behind it, so it refuses as a closed one does.
  EXPECT_FALSE(Sender<int>().send(1));
}

// ---- Oneshot

TEST(Oneshot, ValueDroppedSenderTimeoutAndStopAreFourDifferentOutcomes) {
  ManualClock clock;
  {
    auto [tx, rx] = Oneshot<int>::open();
    EXPECT_TRUE(tx.send(5));
    auto r = rx.recv({});
    EXPECT_EQ(r.status, WaitStatus::Ready);
    EXPECT_EQ(r.value, 5);
  }
  {
    auto [tx, rx] = Oneshot<int>::open();
    std::optional<Received<int>> r;
    std::jthread waiter([&, rx = std::move(rx)](std::stop_token st) mutable {
      r = rx.recv_until(clock, st, clock.now() + 5s);
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    { auto gone = std::move(tx); }
    waiter.join();
    // The clock never moved, so the wait ended because the sender was destroyed without sending.
    EXPECT_EQ(r->status, WaitStatus::Closed);
    EXPECT_FALSE(r->value);
  }
  {
    auto [tx, rx] = Oneshot<int>::open();
    std::optional<Received<int>> r;
    std::jthread waiter([&, &rx = rx](std::stop_token st) { r = rx.recv_until(clock, st, clock.now() + 5s); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(5s);
    waiter.join();
    EXPECT_EQ(r->status, WaitStatus::TimedOut);
    // Timing out ends one wait and leaves the channel open, so the value can still be picked up
    // with try_recv().
    EXPECT_TRUE(tx.send(1));  // still deliverable after a timeout
    EXPECT_EQ(rx.try_recv().value, 1);
  }
  {
    auto [tx, rx] = Oneshot<int>::open();
    std::optional<Received<int>> r;
    std::jthread waiter([&, &rx = rx](std::stop_token st) { r = rx.recv(st); });
    waiter.request_stop();
    waiter.join();
    EXPECT_EQ(r->status, WaitStatus::Stopped);
  }
}

TEST(Oneshot, SendingToADroppedReceiverFailsAndDestroysTheValue) {
  auto alive = std::make_shared<std::atomic<int>>(0);
  auto [tx, rx] = Oneshot<Tracked>::open();
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(Tracked(alive)));
  EXPECT_EQ(*alive, 0);
}

// ---- Task and TaskSet

std::string thread_name() {
  // Linux limits a thread name to 15 characters and the closing zero, which fills these 16 bytes.
  char buf[16] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(Task, IsNamedAndStoppedAndJoinedOnDestruction) {
  std::string short_name, long_name;
  // Declared outside the inner scope because the waiter writes it while its Task is being
  // destroyed.
  std::atomic<bool> saw_stop{false};
  {
    Task named("live-voce", [&] { short_name = thread_name(); });
    named.join();
    Task cut("a-very-long-thread-name", [&] { long_name = thread_name(); });
    Task waiting("waiter", [&](std::stop_token st) {
      // This deadline never comes, so the scope can end only if the Task's destructor requests a
      // stop before it joins.
      SystemClock::instance().sleep_until(st, Clock::time_point::max());
      saw_stop = st.stop_requested();
    });
  }
  EXPECT_EQ(short_name, "live-voce");
  // The first 15 characters of the name; a longer one is cut, not refused.
  EXPECT_EQ(long_name, "a-very-long-thr");
  EXPECT_TRUE(saw_stop);
}

TEST(Task, ABodyThatThrowsEndsOnlyItsOwnThread) {
  // An exception that leaves a thread's function would end the whole program through
  // std::terminate, so getting past the join is the proof.
  Task failing("failing", []() { throw std::runtime_error("boom"); });
  failing.join();
  SUCCEED();
}

TEST(TaskSet, ResultsComeInCompletionOrder) {
  TaskSet<std::string> set;
  Notify gate_a, gate_b, gate_c;
  set.spawn("a", [&](std::stop_token st) { return gate_a.wait(st) ? "a" : "stopped"; });
  set.spawn("b", [&](std::stop_token st) { return gate_b.wait(st) ? "b" : "stopped"; });
  set.spawn("c", [&](std::stop_token st) { return gate_c.wait(st) ? "c" : "stopped"; });
  EXPECT_EQ(set.size(), 3u);

  // The gates open in the order c, a, b, unlike the spawn order, so a set that handed out results
  // as spawned would block on "a".
  gate_c.notify();
  EXPECT_EQ(set.join_next(), "c");
  gate_a.notify();
  EXPECT_EQ(set.join_next(), "a");
  gate_b.notify();
  EXPECT_EQ(set.join_next(), "b");
  EXPECT_TRUE(set.empty());
  // With no tasks left it returns at once instead of waiting.
  EXPECT_EQ(set.join_next(), std::nullopt);
}

TEST(TaskSet, DroppingTheSetStopsAndJoinsWhatIsStillRunning) {
  std::atomic<int> stopped{0};
  std::latch started(3);
  {
    TaskSet<int> set;
    set.spawn("quick", [] { return 1; });
    for (int i = 0; i < 3; ++i) {
      set.spawn("forever", [&](std::stop_token st) {
        started.count_down();
        // A local Notify that nobody signals, so only the set's stop can end the task.
        Notify never;
        never.wait(st);
        ++stopped;
        return 0;
      });
    }
    // The other three can't finish yet, so the first result has to be the quick one.
    EXPECT_EQ(set.join_next(), 1);
    // Makes sure all three bodies are running, so the set is dropped with real work under way.
    started.wait();
  }
  EXPECT_EQ(stopped, 3);
}

TEST(TaskSet, AThrowingTaskBecomesAnErrorResultOrIsRethrownToTheJoiner) {
  TaskSet<Result<int>> results;
  // A Result has room for an error, so the exception's text comes back inside it. The plain int
  // below has none, so join_next() throws the exception itself.
  results.spawn("bad", []() -> Result<int> { throw std::runtime_error("boom"); });
  auto r = results.join_next();
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error().full_text(), "task failed: boom");

  TaskSet<int> plain;
  plain.spawn("bad", []() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(plain.join_next(), std::runtime_error);
}

TEST(TaskSet, JoinNextHonoursTheCallersStop) {
  TaskSet<int> set;
  set.spawn("waits", [](std::stop_token st) {
    Notify never;
    never.wait(st);
    return 0;
  });
  // Starts at 42 so that the nullopt below can come only from the stopped join.
  std::optional<int> got = 42;
  std::jthread joiner([&](std::stop_token st) { got = set.join_next(st); });
  joiner.request_stop();
  joiner.join();
  EXPECT_EQ(got, std::nullopt);
}

// ---- PoisonableMutex

TEST(PoisonableMutex, AHolderThatThrowsBreaksTheLockButTheDataStaysReadable) {
  PoisonableMutex<std::vector<int>> guarded;
  {
    auto g = guarded.lock();
    ASSERT_TRUE(g.ok());
    (*g)->push_back(1);
  }
  // A guard released in the normal way leaves the lock usable.
  EXPECT_FALSE(guarded.is_poisoned());

  try {
    // This guard is destroyed while the exception unwinds, and that is what breaks the lock.
    auto g = guarded.lock();
    ASSERT_TRUE(g.ok());
    (*g)->push_back(2);  // half of an update...
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(guarded.is_poisoned());
  auto again = guarded.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().full_text(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(again.error().has(ErrorKind::Poisoned));

  auto reader = guarded.lock_even_if_poisoned();
  // The unfinished update is visible: 2 is there. A caller who reads past the poison must cope
  // with such half-done data.
  EXPECT_EQ(*reader, (std::vector<int>{1, 2}));
}

TEST(PoisonableMutex, ExplicitPoisonAndTheReaderWriterForm) {
  // The std::shared_mutex argument gives the form with read() beside lock().
  PoisonableMutex<int, std::shared_mutex> config(3);
  {
    auto r = config.read();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(**r, 3);
  }
  {
    // A lock taken while an exception is already unwinding breaks only if a new one escapes.
    try {
      struct Cleanup {
        PoisonableMutex<int, std::shared_mutex>& m;
        // Runs while "elsewhere" unwinds, so an exception is in flight both when the lock is taken
        // and when it is released. Testing only for one in flight would break the lock although
        // its holder did not fail.
        ~Cleanup() { **m.lock() = 4; }
      } cleanup{config};
      throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(config.is_poisoned());
  }
  config.lock_even_if_poisoned().poison();
  EXPECT_FALSE(config.read().ok());
  EXPECT_EQ(config.read().error().kind(), ErrorKind::Poisoned);
  // The 4 shows that the write made during unwinding took effect, and that poisoning left the data
  // alone.
  EXPECT_EQ(*config.read_even_if_poisoned(), 4);
}

// ---- BlockingPool

TEST(BlockingPool, RunsJobsAndHandsBackWhatWasMovedIn) {
  BlockingPool pool("test-pool", 2);
  auto owned = std::make_unique<int>(41);
  auto handle = pool.spawn([p = std::move(owned)]() mutable {
    ++*p;
    // The move must be spelled out: p is a member of the closure, not a local, so a plain return
    // would try to copy the unique_ptr.
    return std::move(p);
  });
  auto back = handle.join();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(**back, 42);

  std::vector<BlockingHandle<int>> many;
  for (int i = 0; i < 20; ++i) many.push_back(pool.spawn([i] { return i * i; }));
  // Each handle gives its own job's result, in whatever order the two threads ran the jobs.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(*many[i].join(), i * i);

  auto failed = pool.spawn([]() -> int { throw std::runtime_error("decode"); });
  auto r = failed.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "task failed: decode");

  // A job that returns nothing still gives a Result, so its failure could be seen too.
  auto done = pool.spawn([] {});
  EXPECT_TRUE(done.join().ok());
}

TEST(BlockingPool, ALongJobDoesNotHoldBackTheNextWhileThePoolHasRoom) {
  BlockingPool pool("test-pool", 2);
  Notify release;
  auto slow = pool.spawn([&] { return release.wait({}); });
  auto quick = pool.spawn([] { return 7; });
  // slow holds one of the two threads until release is signalled further down. If quick had to
  // queue behind it, this join would never return.
  EXPECT_EQ(*quick.join(), 7);
  EXPECT_FALSE(slow.is_finished());
  release.notify();
  EXPECT_TRUE(*slow.join());
}

TEST(BlockingPool, ShutdownCancelsJobsNotStartedAndAStopEndsAJoin) {
  auto pool = std::make_unique<BlockingPool>("test-pool", 1);
  Notify started, release;
  auto running = pool->spawn([&] {
    started.notify();
    release.wait({});
    return 1;
  });
  // Once the job has started it holds the only thread, so the next job is sure to stay pending.
  ASSERT_TRUE(started.wait({}));
  auto pending = pool->spawn([] { return 2; });

  std::optional<Result<int>> stopped_join;
  // The stop ends this join call only; the job stays queued, and pending is joined again below.
  std::jthread joiner([&](std::stop_token st) { stopped_join.emplace(pending.join(st)); });
  joiner.request_stop();
  joiner.join();
  ASSERT_FALSE(stopped_join->ok());
  EXPECT_EQ(stopped_join->error().kind(), ErrorKind::Cancelled);

  // Destroyed on another thread because the running job is still held at release, which this
  // thread signals only later.
  std::jthread shutdown([&] { pool.reset(); });
  // Returns before release is signalled, so shutdown has to cancel queued jobs without first
  // waiting for the running one.
  auto never_ran = pending.join();
  ASSERT_FALSE(never_ran.ok());
  EXPECT_EQ(never_ran.error().kind(), ErrorKind::Cancelled);
  release.notify();
  shutdown.join();
  // The started job ran to its end, and its handle still gives the result after the pool is gone.
  EXPECT_EQ(*running.join(), 1);
}

}  // namespace
}  // namespace orlavine
