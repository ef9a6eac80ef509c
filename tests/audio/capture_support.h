// Shared pieces of the capture tests: a clock that outlives the detached
// channel threads, a gate to hold a device call, and waits on real events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "support/eventually.h"

namespace orlavine::testing {

// Channel threads are detached and may still read the clock after a test ends.
inline ManualClock& capture_clock() {
  static ManualClock* clock = new ManualClock();
  return *clock;
}

// Holds whoever calls its hook until `open()`; tells when someone arrived.
// The hook keeps the state alive, so a thread still leaving it after the test is safe.
class Gate {
 public:
  void open() {
    std::lock_guard lock(s_->mu);
    s_->open = true;
    s_->cv.notify_all();
  }
  bool wait_arrived(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(s_->mu);
    return s_->cv.wait_for(lock, limit, [&] { return s_->arrived; });
  }
  std::function<void()> hook() {
    return [s = s_] {
      std::unique_lock lock(s->mu);
      s->arrived = true;
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->open; });
    };
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool arrived = false;
    bool open = false;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace orlavine::testing
