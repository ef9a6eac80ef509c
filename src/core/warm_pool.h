// A pool of threads that keeps as few of them warm as the work needs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "core/task.h"

namespace orlavine {

// Threads made on demand up to `limit`; the thread idle for the shortest time
// takes the next job, and jobs past the limit wait their turn in order. Work
// that comes one job after another so runs on one thread, and a burst of N
// jobs warms N threads, not the whole pool: each thread that ever ran a job
// keeps its own allocator arena and caches until it is let go (retire_idle).
class WarmPool {
 public:
  // What shutdown does with the jobs still waiting for a thread.
  enum class Waiting { Run, Drop };

  WarmPool(std::string thread_name, std::size_t limit) : name_(std::move(thread_name)), limit_(limit) {}
  ~WarmPool() { shutdown(Waiting::Drop); }
  WarmPool(const WarmPool&) = delete;
  WarmPool& operator=(const WarmPool&) = delete;

  // Runs `job` on an idle thread, on a new one while under the limit, or
  // once a thread is free. After shutdown a job is dropped.
  void enqueue(std::function<void()> job);
  // Lets the running jobs end, runs or drops the waiting ones, and joins
  // every thread. Only the first call does anything.
  void shutdown(Waiting waiting);
  // Lets go of the threads that were idle at the previous call and have run
  // nothing since, and marks the others idle now for the next call. Called
  // now and then, it lets a burst's threads go once the burst is long over,
  // while a steady trickle of work keeps the few it uses. Returns how many
  // threads went.
  std::size_t retire_idle();

  std::size_t threads() const;
  std::size_t idle_threads() const;
  std::size_t waiting_jobs() const;

 private:
  struct Worker {
    std::condition_variable wake;
    std::function<void()> job;
    bool marked = false;   // idle at the last retire_idle, nothing run since
    bool retired = false;  // let go: leaves without taking more work
    Task thread;
  };

  void run(Worker& worker);

  const std::string name_;
  const std::size_t limit_;
  mutable std::mutex mutex_;
  bool shut_down_ = false;
  std::list<Worker> workers_;
  std::vector<Worker*> idle_;  // the most recently idle last
  std::deque<std::function<void()>> waiting_;
};

}  // namespace orlavine
