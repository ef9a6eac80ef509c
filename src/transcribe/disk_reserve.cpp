/*
 * Allocates a small file of real disk blocks on construction and deletes it on release() or
 * destruction, whichever comes first, logging failures instead of passing them on.
 */
#include "transcribe/disk_reserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "config/paths.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"

namespace orlavine::transcribe {

TranscriptReserve::TranscriptReserve(std::string_view id) {
  const std::filesystem::path path = config::data_dir() / (std::string(TRANSCRIPT_RESERVE_PREFIX) + std::string(id));
  auto made = make_own_file(path, O_TRUNC, "worker");
  if (!made) {
    logf("worker", "reserva de espaço: {}", made.error().full_text());
    return;
  }
  const int fd = made->release();
  // Allocated, not just sized: a sparse file would give nothing back.
  const int failed = ::posix_fallocate(fd, 0, static_cast<off_t>(TRANSCRIPT_RESERVE_BYTES));
  ::close(fd);
  // posix_fallocate returns its error code instead of setting errno, so that value is what gets
  // logged.
  if (failed != 0) {
    logf("worker", "reserva de espaço: {}", Error::os(failed).full_text());
    (void)remove_file(path);
    return;
  }
  // Set only on full success, so after a failure release() has nothing to remove.
  path_ = path;
}

void TranscriptReserve::release() {
  if (path_.empty()) return;
  (void)remove_file(path_);
  path_.clear();
}

}  // namespace orlavine::transcribe
