// The threads that serve the assistant server's connections.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "core/warm_pool.h"

namespace orlavine::mcp {

// The HTTP library's task queue over a WarmPool: connections past the limit
// wait their turn, and those waiting at shutdown are still served, as the
// library's own pool does.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  // The pool is shared so that its idle threads can be let go from outside.
  explicit ConnectionPool(std::shared_ptr<WarmPool> pool) : pool_(std::move(pool)) {}

  void enqueue(std::function<void()> job) override { pool_->enqueue(std::move(job)); }
  void shutdown() override { pool_->shutdown(WarmPool::Waiting::Run); }

 private:
  std::shared_ptr<WarmPool> pool_;
};

}  // namespace orlavine::mcp
