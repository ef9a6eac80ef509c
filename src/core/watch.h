// Watch<T>: one current value that a sender replaces and receivers follow; a receiver waits
// for the next change and learns when the sender is gone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "core/clock.h"

namespace orlavine {

template <typename T>
class WatchReceiver;

namespace detail {
template <typename T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  std::condition_variable_any cv;
  T value;
  std::uint64_t version = 0;
  bool closed = false;  // the sender is gone
};
}  // namespace detail

// The single writer; destroying it closes the watch and wakes every receiver.
template <typename T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~WatchSender() { close(); }

  // Replaces the value and wakes the receivers (also when none is left).
  void send(T value) {
    {
      std::lock_guard guard(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->cv.notify_all();
  }
  // A copy of the current value.
  T borrow() const {
    std::lock_guard guard(state_->mutex);
    return state_->value;
  }
  // A new receiver that has seen the current value.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard guard(state_->mutex);
      state_->closed = true;
    }
    state_->cv.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::WatchState<T>> state_;
};

// One reader; copies follow the same value, each remembering what it has seen.
template <typename T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {
    std::lock_guard guard(state_->mutex);
    seen_ = state_->version;
  }

  // A copy of the current value, leaving it unseen if it is new.
  T borrow() const {
    std::lock_guard guard(state_->mutex);
    return state_->value;
  }
  // A copy of the current value, marking it seen.
  T borrow_and_update() {
    std::lock_guard guard(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  // True when a value was sent since this receiver last looked.
  bool has_changed() const {
    std::lock_guard guard(state_->mutex);
    return state_->version != seen_;
  }
  // True once the sender is gone.
  bool is_closed() const {
    std::lock_guard guard(state_->mutex);
    return state_->closed;
  }

  // Waits for a value not yet seen and marks it seen: Ready, Closed (sender gone, nothing
  // unseen; returned at once from then on) or Stopped.
  WaitStatus changed(std::stop_token stop) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, stop, [&] { return ready(); });
    return outcome(stop);
  }
  // Like changed(), also giving up at `deadline` on `clock` (TimedOut).
  WaitStatus changed_until(Clock& clock, std::stop_token stop, Clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    clock.wait_until(lock, state_->cv, stop, deadline, [&] { return ready(); });
    return outcome(stop);
  }

 private:
  bool ready() const { return state_->version != seen_ || state_->closed; }
  WaitStatus outcome(const std::stop_token& stop) {
    if (state_->version != seen_) {
      seen_ = state_->version;
      return WaitStatus::Ready;
    }
    if (state_->closed) return WaitStatus::Closed;
    return stop.stop_requested() ? WaitStatus::Stopped : WaitStatus::TimedOut;
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <typename T>
struct Watch {
  // A watch holding `initial`, with its sender and a first receiver.
  static std::pair<WatchSender<T>, WatchReceiver<T>> open(T initial) {
    auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
    WatchReceiver<T> rx(state);
    return {WatchSender<T>(std::move(state)), std::move(rx)};
  }
};

}  // namespace orlavine
