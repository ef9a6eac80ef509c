/*
 * Keeps a count of free permits under one mutex: acquiring lowers it and gives a Permit pointing
 * back here, releasing raises it and wakes one waiter.
 */
#include "core/semaphore.h"

namespace orlavine {

void Semaphore::Permit::release() {
  // Clearing the owner first makes releasing a moved-from permit do nothing.
  Semaphore* owner = std::exchange(owner_, nullptr);
  if (owner == nullptr) return;
  {
    std::lock_guard guard(owner->mutex_);
    ++owner->available_;
  }
  owner->cv_.notify_one();
}

std::optional<Semaphore::Permit> Semaphore::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // A free permit wins over a stop: the wait returns the condition's value, even when already
  // stopped.
  const bool got = cv_.wait(lock, stop, [&] { return available_ > 0; });
  --waiting_;
  if (!got) {
    // The wake-up of a release may have landed here: pass it on to another waiter.
    if (available_ > 0) cv_.notify_one();
    return std::nullopt;
  }
  --available_;
  return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard guard(mutex_);
  if (available_ == 0) return std::nullopt;
  --available_;
  return Permit(this);
}

std::size_t Semaphore::available() const {
  std::lock_guard guard(mutex_);
  return available_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard guard(mutex_);
  return waiting_;
}

}  // namespace orlavine
