#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "core/keyed_locks.h"
#include "core/utf8.h"

namespace orlavine {
namespace fs = std::filesystem;

namespace {

// Process-wide: every write_atomic of the program goes through it.
KeyedLocks TARGET_LOCKS;

// Two spellings of one file ("a/../b", relative and absolute) must share a lock.
std::string lock_key(const fs::path& target) {
  std::error_code ec;
  fs::path absolute = fs::absolute(target, ec);
  if (ec) absolute = target;
  return absolute.lexically_normal().string();
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(Error::last_os());
    }
    if (n == 0) return Err(Error("failed to write whole buffer", ErrorKind::Io));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace

Status write_atomic(const fs::path& target, std::string_view bytes) {
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Err(Error::os(ec.value()));
  }

  KeyedLocks::Guard guard(TARGET_LOCKS, lock_key(target));
  fs::path tmp = target;
  tmp += ".tmp";

  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return Err(Error::last_os());
  TRY(write_all(fd.get(), bytes));
  if (::fsync(fd.get()) != 0) return Err(Error::last_os());
  if (fd.close() != 0) return Err(Error::last_os());
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return Err(Error::last_os());
  return Ok();
}

Status keep_aside(const fs::path& path) {
  fs::path backup = path;
  backup += ".bak";
  if (std::rename(path.c_str(), backup.c_str()) != 0) return Err(Error::last_os());
  return Ok();
}

Result<std::string> read_text_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Err(Error::last_os());
  std::string text;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(Error::last_os());
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (!is_valid_utf8(text)) return Err(Error("stream did not contain valid UTF-8", ErrorKind::Io));
  return text;
}

}  // namespace orlavine
