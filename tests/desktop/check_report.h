// The report of a desktop check program: one "ok"/"FAIL" line per check,
// and the count of failures for its exit code.
#pragma once

#include <cstdio>
#include <string>

namespace orlavine::testing {

inline int failures = 0;

inline void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

}  // namespace orlavine::testing
