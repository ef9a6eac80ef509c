// Notify: a wake-up signal with one stored permit, so a signal sent while nobody waits is
// kept for the next wait, and any number of signals before that wait count as one.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "core/clock.h"

namespace orlavine {

class Notify {
 public:
  // Wakes one waiter, or stores the permit when none waits; never waits itself.
  void notify();
  // Waits for the permit and takes it; false when `stop` came first.
  bool wait(std::stop_token stop);
  // Like wait(), giving up at `deadline` on `clock`; false on the deadline or a stop.
  bool wait_until(Clock& clock, std::stop_token stop, Clock::time_point deadline);

 private:
  bool take(bool got);

  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool permit_ = false;
};

}  // namespace orlavine
