// Time for the retry tests: a manual clock that also records every wait asked of it.
#pragma once

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace orlavine::testing {

class RecordingClock final : public Clock {
 public:
  time_point now() const override {
    const time_point t = manual.now();
    last_read() = {this, t};
    return t;
  }
  wall_time wall_now() const override { return manual.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                  time_point deadline, const std::function<bool()>& ready) override {
    // A wait is measured from the time the waiting thread read to set its
    // deadline, not from the clock's time now: another thread's sleep may
    // have moved the clock on in between.
    const auto [reader, read_at] = last_read();
    const time_point from = reader == this ? read_at : manual.now();
    {
      std::lock_guard guard(mutex_);
      waits_.push_back(deadline - from);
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
  static std::pair<const RecordingClock*, time_point>& last_read() {
    thread_local std::pair<const RecordingClock*, time_point> read{nullptr, {}};
    return read;
  }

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
