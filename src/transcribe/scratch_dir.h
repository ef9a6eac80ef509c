// The scratch folder of one transcription, removed with everything in it when
// its owner lets go of it. The owner holds a lock on the folder for as long as
// it keeps it: the lock, not a process id, tells a start-up sweep that the
// folder is still in use (a process in another PID namespace sharing the
// temporary folder looks dead by its id, and an id can be reused).
#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/file_lock.h"

namespace orlavine::transcribe {

class ScratchDir {
 public:
  ScratchDir(std::filesystem::path path, FileLock held) : path_(std::move(path)), held_(std::move(held)) {}
  ScratchDir(ScratchDir&& other) noexcept
      : path_(std::exchange(other.path_, {})), held_(std::move(other.held_)) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Deletes the folder now, then lets go of it; a failure is ignored, as
  // nothing can be done about it.
  void remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    held_.release();
  }

 private:
  std::filesystem::path path_;
  FileLock held_;
};

}  // namespace orlavine::transcribe
