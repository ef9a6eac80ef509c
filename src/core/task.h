// Task: a named thread that is asked to stop and joined when its owner lets go of it.
#pragma once

#include <concepts>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/error.h"

namespace orlavine {

// Names the calling thread (cut to the 15 bytes Linux keeps, on a character boundary).
void set_current_thread_name(const std::string& name);
// The error a task's result carries when its body threw: "task failed: <what>".
Error task_failure(std::exception_ptr e);
// Prints "[task] tarefa '<name>' falhou: <what>" for a body that threw with nowhere to report.
void report_task_failure(const std::string& name, std::exception_ptr e);

namespace detail {
template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

// Calls f(stop) or f(), whichever it takes.
template <typename F>
decltype(auto) invoke_task(F& f, std::stop_token stop) {
  if constexpr (std::invocable<F&, std::stop_token>) {
    return f(std::move(stop));
  } else {
    return f();
  }
}

template <typename F>
using TaskResult = std::remove_cvref_t<decltype(invoke_task(std::declval<F&>(), std::stop_token()))>;

// A body's outcome with its exception caught: a Result<U> body turns the exception into
// task_failure(); any other body keeps the exception for the joiner to rethrow.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr exception;

  template <typename F>
  static Outcome run(F& f, std::stop_token stop) {
    Outcome out;
    try {
      out.value.emplace(invoke_task(f, std::move(stop)));
    } catch (...) {
      if constexpr (IsResult<T>::value) {
        out.value.emplace(Err(task_failure(std::current_exception())));
      } else {
        out.exception = std::current_exception();
      }
    }
    return out;
  }

  T take() {
    if (exception) std::rethrow_exception(exception);
    return std::move(*value);
  }
};
}  // namespace detail

class Task {
 public:
  Task() = default;
  // Starts `body` (taking a std::stop_token, or nothing) on a new thread named `name`.
  // A body that throws is reported on standard error and ends its thread only.
  template <typename F>
  Task(std::string name, F&& body) : name_(std::move(name)) {
    thread_ = std::jthread([name = name_, body = std::forward<F>(body)](std::stop_token stop) mutable {
      set_current_thread_name(name);
      try {
        detail::invoke_task(body, std::move(stop));
      } catch (...) {
        report_task_failure(name, std::current_exception());
      }
    });
  }
  Task(Task&&) noexcept = default;
  // Stops and joins the task held before, then takes the other one.
  Task& operator=(Task&&) noexcept = default;
  // Requests a stop and joins, unless detached.
  ~Task() = default;

  const std::string& name() const { return name_; }
  // Asks the body to stop; it sees this through its stop token.
  void request_stop() { thread_.request_stop(); }
  std::stop_source stop_source() { return thread_.get_stop_source(); }
  // Waits for the body to end (no stop request).
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Lets the thread run on its own; nothing waits for it any more.
  void detach() { thread_.detach(); }
  bool joinable() const { return thread_.joinable(); }

 private:
  std::string name_;
  std::jthread thread_;
};

}  // namespace orlavine
