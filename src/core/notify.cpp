#include "core/notify.h"

namespace orlavine {

void Notify::notify() {
  {
    std::lock_guard guard(mutex_);
    permit_ = true;
  }
  cv_.notify_one();
}

bool Notify::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return take(cv_.wait(lock, stop, [&] { return permit_; }));
}

bool Notify::wait_until(Clock& clock, std::stop_token stop, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return take(clock.wait_until(lock, cv_, stop, deadline, [&] { return permit_; }));
}

// Called with the lock held.
bool Notify::take(bool got) {
  if (got) {
    permit_ = false;
    return true;
  }
  // A waiter leaving on a stop or deadline may have swallowed the notify_one meant for
  // the permit: hand it on.
  if (permit_) cv_.notify_one();
  return false;
}

}  // namespace orlavine
