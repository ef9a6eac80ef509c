// Shared pieces of the capture tests: a clock that outlives the detached
// channel threads, a gate to hold a device call, and waits on real events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/clock.h"

namespace orlavine::testing {

// Channel threads are detached and may still read the clock after a test ends.
inline ManualClock& capture_clock() {
  static ManualClock* clock = new ManualClock();
  return *clock;
}

// Holds whoever calls `pass()` until `open()`; tells when someone arrived.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait_arrived(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return arrived_; });
  }
  std::function<void()> hook() {
    return [this] { pass(); };
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

// Polls `done` in real time (for events on other threads), up to `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace orlavine::testing
