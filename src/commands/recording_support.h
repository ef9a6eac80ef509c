// Pieces the recording paths share.
#pragma once

#include <chrono>
#include <utility>

#include "core/blocking_pool.h"
#include "core/clock.h"
#include "core/error.h"

namespace orlavine::commands::detail {

// Runs `job` (returning Result<T>) on the blocking pool and waits for it; a
// failure of the pool task itself comes back as the error.
template <typename F>
auto run_blocking(F&& job) -> std::invoke_result_t<std::decay_t<F>&> {
  auto joined = spawn_blocking(std::forward<F>(job)).join();
  if (!joined.ok()) return Err(std::move(joined).error());
  return std::move(joined).value();
}

// Seconds since the Unix epoch with the fraction; 0 before 1970.
inline double unix_seconds(Clock::wall_time t) {
  double s = std::chrono::duration<double>(t.time_since_epoch()).count();
  return s < 0 ? 0.0 : s;
}

}  // namespace orlavine::commands::detail
