// Waits in real time for something another thread does (a task's file, a
// worker's result): polls `ready` until it holds or `limit` has passed.
#pragma once

#include <chrono>
#include <thread>

namespace orlavine::testing {

template <typename F>
bool eventually(F&& ready, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

}  // namespace orlavine::testing
