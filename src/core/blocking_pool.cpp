#include "core/blocking_pool.h"

namespace orlavine {

BlockingPool::BlockingPool(std::string name, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  std::deque<std::unique_ptr<detail::BlockingJob>> dropped;
  {
    std::lock_guard guard(mutex_);
    shutting_down_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  dropped.clear();  // outside the lock: each tells its handle it was cancelled
  threads_.clear();
}

void BlockingPool::post(std::unique_ptr<detail::BlockingJob> job) {
  std::unique_lock lock(mutex_);
  if (shutting_down_) {
    lock.unlock();
    return;  // `job` is destroyed here and reports Cancelled
  }
  jobs_.push_back(std::move(job));
  // A new thread only when the idle ones cannot take every waiting job, so a long encode
  // never holds back a capture start while the pool has room.
  if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
    std::string thread_name = name_ + "-" + std::to_string(threads_.size());
    threads_.emplace_back([this, thread_name] {
      set_current_thread_name(thread_name);
      work();
    });
  } else {
    cv_.notify_one();
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return shutting_down_ || !jobs_.empty(); });
    --idle_;
    if (shutting_down_) return;
    std::unique_ptr<detail::BlockingJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job->run();
    job.reset();
    lock.lock();
  }
}

BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool("blocking", 16);
  return *pool;
}

}  // namespace orlavine
