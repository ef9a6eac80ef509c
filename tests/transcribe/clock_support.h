// Time for the retry tests: a manual clock that also records every wait asked of it.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace orlavine::testing {

class RecordingClock final : public Clock {
 public:
  time_point now() const override { return manual.now(); }
  wall_time wall_now() const override { return manual.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                  time_point deadline, const std::function<bool()>& ready) override {
    {
      std::lock_guard guard(mutex_);
      waits_.push_back(deadline - manual.now());
    }
    return manual.wait_until(lock, cv, std::move(stop), deadline, ready);
  }

  // The waits asked for so far, in seconds.
  std::vector<double> waits() const {
    std::lock_guard guard(mutex_);
    std::vector<double> out;
    for (auto d : waits_) out.push_back(std::chrono::duration<double>(d).count());
    return out;
  }

  ManualClock manual;

 private:
  mutable std::mutex mutex_;
  std::vector<duration> waits_;
};

// Moves the clock far ahead whenever something sleeps on it, so code under
// test runs through all its waits at once while the clock records them.
class AutoAdvance {
 public:
  explicit AutoAdvance(ManualClock& clock)
      : thread_([&clock](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (clock.wait_for_sleepers(1, std::chrono::milliseconds(20))) clock.advance(std::chrono::hours(2));
          }
        }) {}
  explicit AutoAdvance(RecordingClock& clock) : AutoAdvance(clock.manual) {}

 private:
  std::jthread thread_;
};

}  // namespace orlavine::testing
