// A manual clock that knows how many threads sleep on it for a deadline still
// ahead, so a test can move time only once every task has come to rest.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "core/clock.h"

namespace orlavine::detect::testing {

class StepClock final : public Clock {
 public:
  time_point now() const override { return manual.now(); }
  wall_time wall_now() const override { return manual.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                  time_point deadline, const std::function<bool()>& ready) override {
    std::multiset<time_point>::iterator mine;
    {
      std::lock_guard guard(mutex_);
      mine = waits_.insert(deadline);
    }
    const bool r = manual.wait_until(lock, cv, std::move(stop), deadline, ready);
    {
      std::lock_guard guard(mutex_);
      waits_.erase(mine);
    }
    return r;
  }

  // Waits (in real time, a minute at most) until `n` waits are pending on
  // deadlines still ahead, or `gone()` is true; false on the limit.
  bool settle(std::size_t n, const std::function<bool()>& gone) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      if (gone()) return true;
      {
        std::lock_guard guard(mutex_);
        const time_point t = manual.now();
        if (static_cast<std::size_t>(std::count_if(waits_.begin(), waits_.end(),
                                                   [t](time_point d) { return d > t; })) >= n) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  ManualClock manual;

 private:
  std::mutex mutex_;
  std::multiset<time_point> waits_;
};

}  // namespace orlavine::detect::testing
