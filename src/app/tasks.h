// The application's independent tasks (sign-in completions, re-queueing of
// recovered meetings): each runs on its own named thread; the ones still
// running when the application ends are asked to stop and joined.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/task.h"

namespace orlavine::app {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { stop_all(); }

  // Starts `body` (taking a std::stop_token) without waiting for it. Tasks
  // that have ended are reaped here, so the group never grows with them.
  template <typename F>
  void spawn(std::string name, F&& body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    Task task(std::move(name), [done, body = std::forward<F>(body)](std::stop_token stop) mutable {
      struct MarkDone {
        std::atomic<bool>& flag;
        ~MarkDone() { flag.store(true); }
      } mark{*done};
      body(std::move(stop));
    });
    std::vector<Entry> finished;
    {
      std::lock_guard lock(mutex_);
      for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->done->load()) {
          finished.push_back(std::move(*it));
          it = tasks_.erase(it);
        } else {
          ++it;
        }
      }
      tasks_.push_back(Entry{std::move(task), std::move(done)});
    }
    // `finished` joins its threads here, outside the lock; they have returned already.
  }

  // Asks every task to stop and waits for all of them.
  void stop_all() {
    std::vector<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(tasks_);
    }
    for (auto& e : all) e.task.request_stop();
    all.clear();
  }

  // Waits for every task started so far to end by itself (tests).
  void join_all() {
    std::vector<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(tasks_);
    }
    for (auto& e : all) e.task.join();
  }

 private:
  struct Entry {
    Task task;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Entry> tasks_;
};

}  // namespace orlavine::app
