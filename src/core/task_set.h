// TaskSet<T>: tasks producing a T each, whose results are taken in the order they finish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/task.h"

namespace orlavine {

// Owned and used by one thread. Dropping the set asks every task still running to stop and
// joins them all; their results are discarded. A Result<U> task that throws yields
// Err("task failed: ..."); for any other T the exception is rethrown by join_next().
template <typename T>
class TaskSet {
  static_assert(!std::is_void_v<T>, "a TaskSet collects values");

 public:
  TaskSet() : state_(std::make_unique<State>()) {}
  TaskSet(TaskSet&&) noexcept = default;
  TaskSet& operator=(TaskSet&& other) noexcept {
    stop_all();
    tasks_ = std::move(other.tasks_);
    state_ = std::move(other.state_);
    next_id_ = other.next_id_;
    return *this;
  }
  ~TaskSet() { stop_all(); }

  // Starts `body` (std::stop_token -> T, or () -> T) as a task named `name`.
  template <typename F>
  void spawn(std::string name, F&& body) {
    const std::uint64_t id = next_id_++;
    State* state = state_.get();
    tasks_.emplace(id, Task(std::move(name), [state, id, body = std::forward<F>(body)](std::stop_token stop) mutable {
                     auto outcome = detail::Outcome<T>::run(body, std::move(stop));
                     {
                       std::lock_guard guard(state->mutex);
                       state->done.emplace_back(id, std::move(outcome));
                     }
                     state->cv.notify_all();
                   }));
  }

  // The next result to finish; nullopt when no task is left, or when `stop` is requested first.
  std::optional<T> join_next(std::stop_token stop = {}) {
    if (tasks_.empty()) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait(lock, stop, [&] { return !state_->done.empty(); })) return std::nullopt;
    auto [id, outcome] = std::move(state_->done.front());
    state_->done.pop_front();
    lock.unlock();
    tasks_.erase(id);  // the thread has finished its body: this join is immediate
    return outcome.take();
  }

  // Tasks whose result has not been taken yet.
  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }

  // Asks every task to stop, without waiting.
  void request_stop_all() {
    for (auto& [id, task] : tasks_) task.request_stop();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<std::pair<std::uint64_t, detail::Outcome<T>>> done;
  };

  // Stops them all first so they wind down together, then joins.
  void stop_all() {
    request_stop_all();
    tasks_.clear();
  }

  std::unique_ptr<State> state_;
  std::map<std::uint64_t, Task> tasks_;  // after state_, so the threads are joined before it goes
  std::uint64_t next_id_ = 0;
};

}  // namespace orlavine
