// Diagnostics: one line each on standard error, "[area] text", in Portuguese.
// Every diagnostic of the program goes through `log_line`, so tests can
// collect them with a `LogCapture`.
#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlavine {

// Writes "[area] text" and a line feed as one write; lines from several
// threads never interleave.
void log_line(std::string_view area, std::string_view text);

template <typename... Args>
void logf(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
  log_line(area, fmt::format(format, std::forward<Args>(args)...));
}

// While alive, collects every line logged by any thread, as "[area] text"
// without the line feed. Lines go to standard error as well only when asked
// to. Captures may nest; each one sees every line.
class LogCapture {
 public:
  enum class Echo { Off, On };

  explicit LogCapture(Echo echo = Echo::Off);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // A copy of the lines so far, in the order they were logged.
  std::vector<std::string> lines() const;
  // Whether some line so far contains `needle`.
  bool contains(std::string_view needle) const;

 private:
  friend void log_line(std::string_view area, std::string_view text);
  Echo echo_;
  std::vector<std::string> lines_;  // guarded by the log's one mutex
};

}  // namespace orlavine
