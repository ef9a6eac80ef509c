// Queue<T>: an unbounded many-senders, one-receiver channel. It closes when the last
// Sender goes; when the Receiver goes, what is queued is destroyed and sends fail.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace orlavine {

namespace detail {
template <typename T>
struct QueueState {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

// Copyable; an empty (default) sender's sends fail.
template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    detach();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues `item` without waiting; false (and `item` dropped) when the receiver is gone.
  bool send(T item) {
    if (!state_) return false;
    {
      std::lock_guard guard(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(item));
    }
    state_->cv.notify_one();
    return true;
  }
  // True when sends can no longer succeed.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard guard(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard guard(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard guard(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->cv.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { close(); }

  // The oldest item, waiting for one; nullopt when every sender is gone and nothing is
  // left, or when `stop` came first.
  std::optional<T> recv(std::stop_token stop = {}) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, stop, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop();
  }
  // The oldest item if there is one now.
  std::optional<T> try_recv() {
    std::lock_guard guard(state_->mutex);
    return pop();
  }

 private:
  std::optional<T> pop() {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    return item;
  }
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard guard(state_->mutex);
      state_->receiver_gone = true;
      dropped.swap(state_->items);
    }
    // The items die here, outside the lock: their destructors may do real work.
    state_.reset();
  }
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <typename T>
struct Queue {
  // A new open queue with its first sender and its receiver.
  static std::pair<Sender<T>, Receiver<T>> open() {
    auto state = std::make_shared<detail::QueueState<T>>();
    Sender<T> tx(state);
    return {std::move(tx), Receiver<T>(std::move(state))};
  }
};

}  // namespace orlavine
