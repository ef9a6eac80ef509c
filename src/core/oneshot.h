// Oneshot<T>: a channel for exactly one value. The receiver tells a value, a timeout, a stop
// and a sender dropped without sending apart.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/clock.h"

namespace orlavine {

// What a receive gave: `value` is set exactly when `status` is Ready.
template <typename T>
struct Received {
  WaitStatus status;
  std::optional<T> value;
  explicit operator bool() const { return status == WaitStatus::Ready; }
};

namespace detail {
template <typename T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped without sending
  bool receiver_gone = false;
};
}  // namespace detail

template <typename T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    finish(std::nullopt);
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneshotSender() { finish(std::nullopt); }

  // Hands over the value; false when the receiver is gone or a value was sent already.
  bool send(T value) { return finish(std::optional<T>(std::move(value))); }
  // True when the receiver is gone.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard guard(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  bool finish(std::optional<T> value) {
    if (!state_) return false;
    bool taken = false;
    {
      std::lock_guard guard(state_->mutex);
      if (value && !state_->receiver_gone) {
        state_->value.emplace(std::move(*value));
        taken = true;
      }
      state_->sender_done = true;
    }
    state_->cv.notify_all();
    state_.reset();
    return taken;
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // Waits for the value: Ready, Closed (the sender went without sending) or Stopped.
  Received<T> recv(std::stop_token stop) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, stop, [&] { return state_->sender_done; });
    return take(stop);
  }
  // Like recv(), also giving up at `deadline` on `clock` (TimedOut).
  Received<T> recv_until(Clock& clock, std::stop_token stop, Clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    clock.wait_until(lock, state_->cv, stop, deadline, [&] { return state_->sender_done; });
    return take(stop);
  }
  // The value if it is there now (TimedOut when it may still come).
  Received<T> try_recv() {
    std::lock_guard guard(state_->mutex);
    return take(std::stop_token());
  }

 private:
  Received<T> take(const std::stop_token& stop) {
    if (state_->value) {
      Received<T> out{WaitStatus::Ready, std::move(state_->value)};
      state_->value.reset();
      return out;
    }
    if (state_->sender_done) return {WaitStatus::Closed, std::nullopt};
    return {stop.stop_requested() ? WaitStatus::Stopped : WaitStatus::TimedOut, std::nullopt};
  }
  void close() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard guard(state_->mutex);
      state_->receiver_gone = true;
      if (state_->value) dropped.emplace(std::move(*state_->value));
      state_->value.reset();
    }
    state_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
struct Oneshot {
  // A new channel's two ends.
  static std::pair<OneshotSender<T>, OneshotReceiver<T>> open() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    OneshotSender<T> tx(state);
    return {std::move(tx), OneshotReceiver<T>(std::move(state))};
  }
};

}  // namespace orlavine
