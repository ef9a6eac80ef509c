#include "core/clock.h"

#include <algorithm>

namespace orlavine {

bool Clock::sleep_until(std::stop_token stop, time_point t) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  wait_until(lock, cv, stop, t, [] { return false; });
  return !stop.stop_requested();
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                             std::stop_token stop, time_point deadline, const std::function<bool()>& ready) {
  // A deadline of time_point::max() would overflow inside the timed wait.
  if (deadline == time_point::max()) return cv.wait(lock, std::move(stop), ready);
  return cv.wait_until(lock, std::move(stop), deadline, ready);
}

ManualClock::ManualClock(wall_time wall) : wall_origin_(wall) {}

Clock::wall_time ManualClock::wall_now() const {
  return wall_origin_ + std::chrono::duration_cast<wall_time::duration>(now().time_since_epoch());
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                             std::stop_token stop, time_point deadline, const std::function<bool()>& ready) {
  if (ready()) return true;
  if (stop.stop_requested() || now() >= deadline) return false;

  // Registering needs `mutex_`, which must never be taken under a waiter's lock: advance()
  // holds `mutex_` while it takes each due waiter's lock to notify it without a lost wake-up.
  Sleeper self{deadline, lock.mutex(), &cv};
  lock.unlock();
  {
    std::lock_guard guard(mutex_);
    sleepers_.push_back(&self);
  }
  sleepers_changed_.notify_all();
  lock.lock();
  // An advance between registering and this check is seen through now(); a later one
  // has to take our lock, which it gets only once we are blocked.
  cv.wait(lock, stop, [&] { return ready() || now() >= deadline; });
  lock.unlock();
  {
    std::lock_guard guard(mutex_);
    sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), &self));
  }
  sleepers_changed_.notify_all();
  lock.lock();
  return ready();
}

void ManualClock::advance(duration d) { move_to(now() + d); }

void ManualClock::set(time_point t) { move_to(t); }

void ManualClock::move_to(time_point t) {
  std::lock_guard guard(mutex_);
  if (t <= now()) return;
  now_.store(t.time_since_epoch().count());
  for (Sleeper* s : sleepers_) {
    if (s->deadline <= t) {
      std::lock_guard waiter(*s->mutex);
      s->cv->notify_all();
    }
  }
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A sleeper whose deadline has come is on its way out, not at rest: counting it
  // would let a test advance again before the task re-arms its timer, and an
  // advance made before the task reads the clock for its next deadline is lost.
  return sleepers_changed_.wait_for(lock, limit, [&] {
    const time_point t = now();
    return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(),
                                                  [&](const Sleeper* s) { return s->deadline > t; })) >= n;
  });
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard guard(mutex_);
  return sleepers_.size();
}

bool ManualClock::sleeps_until(time_point deadline) const {
  std::lock_guard guard(mutex_);
  return std::any_of(sleepers_.begin(), sleepers_.end(), [&](const Sleeper* s) { return s->deadline == deadline; });
}

}  // namespace orlavine
