/*
 * Compares a file's last change with the time it was read, both in nanoseconds since the epoch.
 */
#include "core/file_cache.h"

namespace orlavine {

bool file_settled(std::int64_t changed_ns, std::chrono::system_clock::time_point read_at,
                  std::chrono::nanoseconds settle) {
  const auto read_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(read_at.time_since_epoch()).count();
  // Strictly less: read at 10 s with a settle of 3 s, a change at exactly 7 s is too young.
  return changed_ns < read_ns - settle.count();
}

}  // namespace orlavine
