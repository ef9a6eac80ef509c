/*
 * Takes a flock without waiting on a descriptor it has just opened, and keeps that descriptor as
 * the lock, so closing it is what unlocks.
 */
#include "core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace orlavine {

Result<std::optional<FileLock>> FileLock::try_take(const std::filesystem::path& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return Err(Error::last_os());
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since close may overwrite errno.
    const int code = errno;
    ::close(fd);
    // A lock held elsewhere is a successful result with an empty optional, not an error.
    if (code == EWOULDBLOCK) return std::optional<FileLock>();
    return Err(Error::os(code));
  }
  return std::optional<FileLock>(FileLock(fd));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 here a second release, the destructor's included, closes nothing.
  fd_ = -1;
}

}  // namespace orlavine
