// BlockingPool: threads for short-lived blocking work (capture start and stop, decoding,
// encoding, folder walks), so waiting tasks never do it themselves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/task.h"

namespace orlavine {

namespace detail {
template <typename T>
struct BlockingState {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::optional<Result<T>> result;

  void finish(Result<T> r) {
    {
      std::lock_guard guard(mutex);
      result.emplace(std::move(r));
    }
    cv.notify_all();
  }
};

struct BlockingJob {
  virtual ~BlockingJob() = default;
  virtual void run() = 0;
};
}  // namespace detail

// The outcome of one job. Dropping the handle does not cancel the job; it runs to its end.
template <typename T>
class BlockingHandle {
 public:
  explicit BlockingHandle(std::shared_ptr<detail::BlockingState<T>> state) : state_(std::move(state)) {}

  // Waits for the job's value. Errors: "task failed: ..." when the job threw, Cancelled when
  // the pool shut down before running it or when `stop` came first (the job still runs then).
  // Call once.
  Result<T> join(std::stop_token stop = {}) {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait(lock, stop, [&] { return state_->result.has_value(); })) {
      return Error("wait for blocking task stopped", ErrorKind::Cancelled);
    }
    Result<T> out = std::move(*state_->result);
    state_->result.reset();
    return out;
  }
  // True once the job has ended.
  bool is_finished() const {
    std::lock_guard guard(state_->mutex);
    return state_->result.has_value();
  }

 private:
  std::shared_ptr<detail::BlockingState<T>> state_;
};

class BlockingPool {
 public:
  // Threads are started as jobs arrive, up to `max_threads`, and then kept; they are named
  // "<name>-<n>". Jobs beyond that wait their turn in arrival order.
  BlockingPool(std::string name, std::size_t max_threads);
  // Drops the jobs not yet started (their handles report Cancelled) and waits for the running ones.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` (() -> T) on a pool thread.
  template <typename F>
  auto spawn(F&& job) -> BlockingHandle<std::invoke_result_t<std::decay_t<F>&>> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    auto state = std::make_shared<detail::BlockingState<T>>();
    post(std::make_unique<Job<T, std::decay_t<F>>>(std::forward<F>(job), state));
    return BlockingHandle<T>(std::move(state));
  }

 private:
  template <typename T, typename F>
  struct Job final : detail::BlockingJob {
    Job(F f, std::shared_ptr<detail::BlockingState<T>> s) : fn(std::move(f)), state(std::move(s)) {}
    ~Job() override {
      if (state) state->finish(Error("blocking pool shut down", ErrorKind::Cancelled));
    }
    void run() override {
      auto call = [this]() -> Result<T> {
        if constexpr (std::is_void_v<T>) {
          fn();
          return Ok();
        } else {
          return fn();
        }
      };
      auto outcome = detail::Outcome<Result<T>>::run(call, std::stop_token());
      std::exchange(state, nullptr)->finish(std::move(*outcome.value));
    }
    F fn;
    std::shared_ptr<detail::BlockingState<T>> state;
  };

  void post(std::unique_ptr<detail::BlockingJob> job);
  void work();

  const std::string name_;
  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<detail::BlockingJob>> jobs_;
  std::size_t idle_ = 0;
  bool shutting_down_ = false;
  std::vector<std::jthread> threads_;
};

// The program's pool (16 threads at most). Never destroyed, so exit does not wait on a job.
BlockingPool& blocking_pool();

// Runs `job` on the program's pool.
template <typename F>
auto spawn_blocking(F&& job) {
  return blocking_pool().spawn(std::forward<F>(job));
}

}  // namespace orlavine
