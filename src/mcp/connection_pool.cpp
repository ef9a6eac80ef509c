#include "mcp/connection_pool.h"

namespace orlavine::mcp {

void ConnectionPool::enqueue(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (!idle_.empty()) {
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->job = std::move(job);
    lock.unlock();
    worker->wake.notify_one();
    return;
  }
  if (!shut_down_ && workers_.size() < limit_) {
    Worker& worker = workers_.emplace_back();
    worker.job = std::move(job);
    worker.thread = Task("mcp-connection", [this, &worker] { run(worker); });
    return;
  }
  waiting_.push_back(std::move(job));
}

void ConnectionPool::run(Worker& worker) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!worker.job && !waiting_.empty()) {
      worker.job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    if (!worker.job) {
      if (shut_down_) return;
      idle_.push_back(&worker);
      worker.wake.wait(lock, [&] { return worker.job || shut_down_; });
      if (!worker.job) return;  // shut down while idle; nothing is waiting then
    }
    auto job = std::move(worker.job);
    worker.job = nullptr;
    lock.unlock();
    job();
    job = nullptr;  // what the connection held goes before the thread waits again
    lock.lock();
  }
}

void ConnectionPool::shutdown() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    for (Worker* w : idle_) w->wake.notify_one();
    idle_.clear();
  }
  // Joined without the lock: a busy thread takes it to look for more work.
  for (Worker& w : workers_) w.thread.join();
  std::lock_guard lock(mutex_);
  workers_.clear();
}

std::size_t ConnectionPool::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::size_t ConnectionPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace orlavine::mcp
