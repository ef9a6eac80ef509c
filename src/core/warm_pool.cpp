#include "core/warm_pool.h"

namespace orlavine {

void WarmPool::enqueue(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  if (!idle_.empty()) {
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->job = std::move(job);
    // Woken while the lock is held: once it is released, the worker may run
    // the job, go idle and be let go by retire_idle, its condition variable
    // destroyed, before a wake-up made after the release is done with it.
    worker->wake.notify_one();
    return;
  }
  if (workers_.size() < limit_) {
    Worker& worker = workers_.emplace_back();
    worker.job = std::move(job);
    worker.thread = Task(name_, [this, &worker] { run(worker); });
    return;
  }
  waiting_.push_back(std::move(job));
}

void WarmPool::run(Worker& worker) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!worker.job && !waiting_.empty()) {
      worker.job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    if (!worker.job) {
      if (shut_down_) return;
      worker.marked = false;
      idle_.push_back(&worker);
      worker.wake.wait(lock, [&] { return worker.job || shut_down_ || worker.retired; });
      if (!worker.job) return;  // shut down or let go while idle, so nothing is waiting
    }
    auto job = std::move(worker.job);
    worker.job = nullptr;
    lock.unlock();
    job();
    job = nullptr;  // what the job held goes before the thread waits again
    lock.lock();
  }
}

void WarmPool::shutdown(Waiting waiting) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    if (waiting == Waiting::Drop) dropped.swap(waiting_);
    for (Worker* w : idle_) w->wake.notify_one();
    idle_.clear();
  }
  dropped.clear();  // outside the lock: a job may hold what takes other locks to free
  // Joined without the lock: a busy thread takes it to look for more work.
  // No thread is added once shut down.
  for (Worker& w : workers_) w.thread.join();
  std::lock_guard lock(mutex_);
  workers_.clear();
}

std::size_t WarmPool::retire_idle() {
  std::list<Worker> going;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return 0;
    std::erase_if(idle_, [](Worker* w) {
      w->retired = w->marked;
      w->marked = true;
      return w->retired;
    });
    for (auto it = workers_.begin(); it != workers_.end();) {
      const auto next = std::next(it);
      if (it->retired) {
        it->wake.notify_one();
        going.splice(going.end(), workers_, it);
      }
      it = next;
    }
  }
  // Joined without the lock, as at shutdown; the list keeps each worker where
  // its thread sees it.
  for (Worker& w : going) w.thread.join();
  return going.size();
}

std::size_t WarmPool::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::size_t WarmPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::size_t WarmPool::waiting_jobs() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace orlavine
