// The threads that serve the assistant server's connections.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>

#include "core/warm_pool.h"

namespace orlavine::mcp {

// The HTTP library's task queue over a WarmPool: connections past the limit
// wait their turn, and those waiting at shutdown are still served, as the
// library's own pool does.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(std::size_t limit) : pool_("mcp-connection", limit) {}

  void enqueue(std::function<void()> job) override { pool_.enqueue(std::move(job)); }
  void shutdown() override { pool_.shutdown(WarmPool::Waiting::Run); }

 private:
  WarmPool pool_;
};

}  // namespace orlavine::mcp
