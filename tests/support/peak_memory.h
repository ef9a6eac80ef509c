// How far the resident memory of this process rises while some work runs:
// for tests that a hostile input is refused without swelling the process.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace orlavine::testing {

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

}  // namespace orlavine::testing
