// Ends a synchronisation run between two steps of its file writes, as a quit
// or a crash there would: every write_atomic has two steps, before its
// temporary file and before its rename. And what a power cut there loses.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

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

// The files written without a flush to disk since the last flush of the
// file system, which a power cut may lose.
class UnflushedFiles {
 public:
  UnflushedFiles() {
    std::lock_guard lock(mutex_);
    paths_.clear();
    set_unflushed_hook(&note);
  }
  ~UnflushedFiles() { set_unflushed_hook(nullptr); }
  UnflushedFiles(const UnflushedFiles&) = delete;
  UnflushedFiles& operator=(const UnflushedFiles&) = delete;

  // The power goes: each such file that `which` picks (all without it) keeps
  // its name and times but not its bytes, as a file system that had not
  // written them yet leaves it. How many.
  std::size_t lose(const std::function<bool(const std::filesystem::path&)>& which = {}) {
    std::lock_guard lock(mutex_);
    std::size_t lost = 0;
    for (const std::filesystem::path& path : paths_) {
      std::error_code missing;
      if ((which && !which(path)) || !std::filesystem::exists(path, missing)) continue;
      const auto at = std::filesystem::last_write_time(path, missing);
      if (missing) continue;
      std::filesystem::resize_file(path, 0, missing);
      std::filesystem::last_write_time(path, at, missing);
      ++lost;
    }
    return lost;
  }

 private:
  static void note(const std::filesystem::path& target, bool on_disk) {
    std::lock_guard lock(mutex_);
    if (target.empty()) {
      paths_.clear();
    } else if (on_disk) {
      paths_.erase(target);
    } else {
      paths_.insert(target);
    }
  }
  static inline std::mutex mutex_;
  static inline std::set<std::filesystem::path> paths_;
};

}  // namespace orlavine::sync::testing
