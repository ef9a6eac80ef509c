#include "core/log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace orlavine {

namespace {

// One mutex orders every line and guards the captures and their lines. It is
// made on first use, so a static initialiser can log, and never destroyed, so
// a thread still running while the process exits can log too.
struct LogState {
  std::mutex mutex;
  std::vector<LogCapture*> captures;
};

LogState& log_state() {
  static LogState* const state = new LogState();
  return *state;
}

void write_stderr(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failure to report
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void log_line(std::string_view area, std::string_view text) {
  std::string line;
  line.reserve(area.size() + text.size() + 4);
  line += '[';
  line += area;
  line += "] ";
  line += text;

  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  bool echo = state.captures.empty();
  for (LogCapture* capture : state.captures) {
    capture->lines_.push_back(line);
    echo = echo || capture->echo_ == LogCapture::Echo::On;
  }
  if (echo) {
    line += '\n';
    write_stderr(line);
  }
}

LogCapture::LogCapture(Echo echo) : echo_(echo) {
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  state.captures.push_back(this);
}

LogCapture::~LogCapture() {
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  std::erase(state.captures, this);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(log_state().mutex);
  return lines_;
}

bool LogCapture::contains(std::string_view needle) const {
  std::lock_guard lock(log_state().mutex);
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const std::string& line) { return line.find(needle) != std::string::npos; });
}

}  // namespace orlavine
