// The threads that serve the assistant server's connections.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "core/task.h"

namespace orlavine::mcp {

// Threads made on demand up to `limit`; the thread idle for the shortest time
// takes the next connection, and connections past the limit wait their turn.
// A burst of N connections so keeps N threads warm, not the whole pool: each
// thread that ever served holds on to its own allocator arena and caches.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(std::size_t limit) : limit_(limit) {}
  ~ConnectionPool() override { shutdown(); }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  void enqueue(std::function<void()> job) override;
  // Lets the queued connections run, then joins every thread.
  void shutdown() override;

  std::size_t threads() const;
  std::size_t idle_threads() const;

 private:
  struct Worker {
    std::condition_variable wake;
    std::function<void()> job;
    Task thread;
  };

  void run(Worker& worker);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  bool shut_down_ = false;
  std::list<Worker> workers_;
  std::vector<Worker*> idle_;  // the most recently idle last
  std::deque<std::function<void()>> waiting_;
};

}  // namespace orlavine::mcp
