// Ends a synchronisation run between two steps of its file writes, as a quit
// or a crash there would: every write_atomic has two steps, before its
// temporary file and before its rename.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>

#include "core/fs.h"

namespace orlavine::sync::testing {

// Thrown by the hook: the run ends where it stands, nothing after it runs.
struct RunEnded {};

class WriteSteps {
 public:
  // `at_step` sees each step's target and its number (1 for the first).
  explicit WriteSteps(std::function<void(const std::filesystem::path&, std::size_t)> at_step) {
    at_step_ = std::move(at_step);
    count_ = 0;
    set_write_step_hook(&WriteSteps::step);
  }
  ~WriteSteps() {
    set_write_step_hook(nullptr);
    at_step_ = nullptr;
  }
  WriteSteps(const WriteSteps&) = delete;
  WriteSteps& operator=(const WriteSteps&) = delete;

  std::size_t count() const { return count_; }

 private:
  static void step(const std::filesystem::path& target) {
    // Groups of meetings are written on threads of their own, at once.
    const std::size_t count = ++count_;
    if (at_step_) at_step_(target, count);
  }
  static inline std::function<void(const std::filesystem::path&, std::size_t)> at_step_;
  static inline std::atomic<std::size_t> count_ = 0;
};

}  // namespace orlavine::sync::testing
