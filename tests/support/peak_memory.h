// How far the resident memory of this process rises while some work runs:
// for tests that a hostile input is refused without swelling the process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/sanitized.h"

namespace orlavine::testing {

// Whether the resident memory of this process is what its own allocations
// make it: not under a sanitizer, whose allocator keeps freed blocks aside
// and maps shadow memory beside every one.
inline constexpr bool kResidentMemoryCounts = !kUnderSanitizer;

// A "Vm...:" line of /proc/self/status in kB, or -1.
inline long proc_status_kb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

// The peak resident memory during `work` above what was resident before it,
// in kB. The kernel's high-water mark is reset first, so an earlier peak of
// the test program does not hide this one; -1 where it cannot be reset.
template <typename Work>
long peak_growth_kb(Work&& work) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    if (!reset.flush()) return -1;
  }
  const long before = proc_status_kb("VmRSS:");
  work();
  const long peak = proc_status_kb("VmHWM:");
  return before < 0 || peak < 0 ? -1 : peak - before;
}

// Keeps `value` to the end of the process. A child of peak_growth_apart
// ends without freeing anything, so what its work read and keeps this way
// counts as held, and the cost of freeing it (nlohmann's values take a list
// of the members of each object they free) does not count as reading it.
template <typename T>
void keep_until_exit(T&& value) {
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  kept->push_back(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
}

struct PeakReading {
  long kb = -1;        // the rise of the peak, -1 where it cannot be measured
  std::string answer;  // what the work answered
};

// The same, with `work(prepare())` run in a child of this process, the memory
// of what `prepare` made not counted: what one work leaves behind in this
// process's heap cannot hide what a later one takes. `work` answers a text.
template <typename Prepare, typename Work>
PeakReading peak_growth_apart(Prepare&& prepare, Work&& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(fds[0]);
    const auto prepared = prepare();
    std::string answer;
    const long kb = peak_growth_kb([&] { answer = work(prepared); });
    std::string out(reinterpret_cast<const char*>(&kb), sizeof kb);
    out += answer;
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  PeakReading reading;
  if (got.size() < sizeof reading.kb) return reading;
  std::memcpy(&reading.kb, got.data(), sizeof reading.kb);
  reading.answer = got.substr(sizeof reading.kb);
  return reading;
}

}  // namespace orlavine::testing
