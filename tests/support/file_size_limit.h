// No file of this process may grow past a size while it lives: a write beyond
// fails with EFBIG as one on a full disk fails with ENOSPC (SIGXFSZ is
// ignored meanwhile, so the write returns instead of ending the process).
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace orlavine::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_signal_ = nullptr;
};

}  // namespace orlavine::testing
