// An advisory lock (flock) on an open file or folder, held for as long as its
// holder keeps this object. The kernel lets go of it when the holder's file is
// closed, however the process ends, so whoever can take it knows the last
// holder is gone: no process id has to be trusted, and none can be reused.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "core/error.h"

namespace orlavine {

class FileLock {
 public:
  // Opens `path` with `flags` (close-on-exec is added, so no child and no
  // program started over this one inherits it) and takes its lock without
  // waiting. None when another holder has it; the open's error when the path
  // can't be opened.
  static Result<std::optional<FileLock>> try_take(const std::filesystem::path& path, int flags, mode_t mode = 0600);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // The open file the lock is held on.
  int fd() const { return fd_; }
  void release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orlavine
