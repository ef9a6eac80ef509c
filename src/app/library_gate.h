// Closed from start-up until crash recovery has claimed the meetings an
// earlier process left unfinished; open for good afterwards. Work that may
// touch the library and can arrive before then (the assistant's tools, whose
// server answers from the first moment) waits here, so recovery never takes a
// meeting of this process for an interrupted one, nor queues one twice.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

#include "core/clock.h"

namespace orlavine::app {

class LibraryGate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

  // Waits until the gate opens, at most `limit` on `clock`; false when the
  // limit or a stop came first.
  bool wait(Clock& clock, std::stop_token stop, Clock::duration limit) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    const bool opened = clock.wait_until(lock, opened_, std::move(stop), clock.now() + limit, [this] { return open_; });
    --waiting_;
    return opened;
  }

  // Callers waiting right now.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any opened_;
  bool open_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace orlavine::app
