#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "core/utf8.h"

namespace orlavine {
namespace fs = std::filesystem;

namespace {

// One mutex per target path while any write of it is running; entries go away
// with their last user so the table stays as small as the number of writes in
// flight.
class TargetLocks {
  struct Entry {
    std::mutex mutex;
    int users = 0;
  };

 public:
  class Guard {
   public:
    Guard(TargetLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {
      entry_ = owner_.acquire(key_);
      entry_->mutex.lock();
    }
    ~Guard() {
      entry_->mutex.unlock();
      owner_.release(key_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    TargetLocks& owner_;
    std::string key_;
    Entry* entry_;
  };

 private:
  Entry* acquire(const std::string& key) {
    std::lock_guard lock(table_mutex_);
    auto& slot = table_[key];
    if (!slot) slot = std::make_unique<Entry>();
    ++slot->users;
    return slot.get();
  }
  void release(const std::string& key) {
    std::lock_guard lock(table_mutex_);
    auto it = table_.find(key);
    if (--it->second->users == 0) table_.erase(it);
  }

  std::mutex table_mutex_;
  std::map<std::string, std::unique_ptr<Entry>> table_;
};

// Process-wide: every write_atomic of the program goes through it.
TargetLocks TARGET_LOCKS;

// Two spellings of one file ("a/../b", relative and absolute) must share a lock.
std::string lock_key(const fs::path& target) {
  std::error_code ec;
  fs::path absolute = fs::absolute(target, ec);
  if (ec) absolute = target;
  return absolute.lexically_normal().string();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so the caller sees the error; the destructor then has nothing to do.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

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

  TargetLocks::Guard guard(TARGET_LOCKS, lock_key(target));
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
