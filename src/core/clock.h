// Time as the program sees it: every timer, period, back-off and timeout takes a Clock&,
// so tests drive time with a ManualClock instead of waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

namespace orlavine {

// How a wait on a channel ended.
enum class WaitStatus {
  Ready,     // the awaited value or change is there
  TimedOut,  // the deadline passed first
  Stopped,   // the stop token was triggered first
  Closed,    // the other side is gone and nothing more will come
};

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  using wall_time = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time, for periods and deadlines.
  virtual time_point now() const = 0;
  // Calendar time, for meeting ids and stored timestamps.
  virtual wall_time wall_now() const = 0;

  // Waits on `cv` (with `lock` held) until `ready()`, the deadline or a stop; returns ready().
  // The lock may be released and retaken on the way in and out, as in any condition wait.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                          std::stop_token stop, time_point deadline,
                          const std::function<bool()>& ready) = 0;

  // Sleeps until `t`; false when a stop was requested first.
  bool sleep_until(std::stop_token stop, time_point t);
  // Sleeps for `d`; false when a stop was requested first.
  bool sleep_for(std::stop_token stop, duration d) { return sleep_until(std::move(stop), now() + d); }
};

// The real clocks; the one the program runs on.
class SystemClock final : public Clock {
 public:
  // The process-wide instance.
  static SystemClock& instance();

  time_point now() const override { return std::chrono::steady_clock::now(); }
  wall_time wall_now() const override { return std::chrono::system_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                  time_point deadline, const std::function<bool()>& ready) override;
};

// A clock for tests: time stands still until advance() or set() moves it, and moving it
// wakes every timed wait whose deadline has come, with no real waiting.
class ManualClock final : public Clock {
 public:
  // Starts at monotonic zero and at `wall` (2025-01-01T00:00:00Z unless given).
  explicit ManualClock(wall_time wall = wall_time(std::chrono::seconds(1735689600)));

  time_point now() const override { return time_point(duration(now_.load())); }
  wall_time wall_now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                  time_point deadline, const std::function<bool()>& ready) override;

  // Moves both clocks forward by `d` and wakes the waits that fall due.
  void advance(duration d);
  // Moves monotonic time to `t` (never backwards), the calendar along with it.
  void set(time_point t);
  // Blocks (in real time, at most `limit`) until at least `n` timed waits are blocked on a
  // deadline still ahead; false on the limit.
  bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // How many timed waits are blocked right now.
  std::size_t sleepers() const;
  // Whether a timed wait for exactly `deadline` is blocked right now: a test's
  // way to see that a task has armed the timer it expects, and come to rest.
  bool sleeps_until(time_point deadline) const;

 private:
  struct Sleeper {
    time_point deadline;
    std::mutex* mutex;
    std::condition_variable_any* cv;
  };
  void move_to(time_point t);

  // Atomic so that waiters read it under their own lock without taking `mutex_`
  // (advance() takes `mutex_` and then each waiter's lock; never the other way round).
  std::atomic<duration::rep> now_{0};
  const wall_time wall_origin_;
  mutable std::mutex mutex_;
  std::condition_variable sleepers_changed_;
  std::vector<Sleeper*> sleepers_;
};

}  // namespace orlavine
