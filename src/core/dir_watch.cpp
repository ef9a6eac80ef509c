#include "core/dir_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "core/fs.h"
#include "core/way.h"

namespace orlavine {
namespace {

std::atomic<bool> DISABLED{false};

constexpr std::uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
// The folder itself going away or moving; IN_ONLYDIR refuses a file or a link's target that is no folder.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

// The device and inode of the folder `dir` leads to now, as the program's
// files reach it (a folder held for the run is that folder); none when it
// leads nowhere.
std::optional<std::pair<std::uint64_t, std::uint64_t>> folder_id(const std::filesystem::path& dir) {
  if (auto held = way::held_folder_id(dir)) return held;
  const auto stamp = file_stamp(dir);
  if (!stamp) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(stamp->device, stamp->inode);
}

// A watch on the folder `dir` leads to as the program's files reach it: set
// through a descriptor of that very folder, so that a folder held for the
// run is the one watched whatever stands at its path.
int add_watch(int inotify, const std::filesystem::path& dir, std::uint32_t events) {
  auto folder = open_folder(dir);
  if (!folder) {
    errno = folder.error().os_code() != 0 ? folder.error().os_code() : EPERM;
    return -1;
  }
  const int watch =
      ::inotify_add_watch(inotify, ("/proc/self/fd/" + std::to_string(folder->get())).c_str(), events);
  // Without /proc, the path: checked around the watch as below.
  if (watch < 0 && errno == ENOENT) return ::inotify_add_watch(inotify, dir.c_str(), events);
  return watch;
}

}  // namespace

DirWatch::DirWatch(std::vector<std::filesystem::path> dirs)
    : dirs_(std::move(dirs)), watches_(dirs_.size(), -1), watched_ids_(dirs_.size()) {}

DirWatch::~DirWatch() { close_all(); }

void DirWatch::set_disabled_for_tests(bool disabled) { DISABLED = disabled; }

bool DirWatch::watching_all() const {
  for (std::size_t i = 0; i < dirs_.size(); ++i) {
    if (!watching(i)) return false;
  }
  return true;
}

void DirWatch::close_all() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::fill(watches_.begin(), watches_.end(), -1);
}

DirWatch::Changes DirWatch::poll() {
  // The data folder's path is looked at here too: the library, which looks
  // here at every call, tells at its next call that another user re-aimed it.
  way::look_at_held_folders();
  Changes out;
  out.lost.assign(dirs_.size(), false);
  const auto all_lost = [&] {
    out.lost.assign(dirs_.size(), true);
    return std::move(out);
  };
  if (DISABLED) {
    close_all();
    return all_lost();
  }
  if (fd_ < 0) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return all_lost();
  }
  // Events first, then new watches: what a new watch misses before it is
  // set is covered by `lost`.
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        close_all();
        return all_lost();
      }
      break;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        out.lost.assign(dirs_.size(), true);
        continue;
      }
      const auto it = std::find(watches_.begin(), watches_.end(), event->wd);
      if (it == watches_.end()) continue;  // a watch given up earlier
      const auto dir = static_cast<std::size_t>(it - watches_.begin());
      if (event->mask & (kSelfEvents | IN_IGNORED | IN_UNMOUNT)) {
        ::inotify_rm_watch(fd_, event->wd);
        *it = -1;
        out.lost[dir] = true;
        continue;
      }
      if (event->len > 0) out.names.emplace_back(dir, std::string(event->name, ::strnlen(event->name, event->len)));
    }
  }
  for (std::size_t i = 0; i < dirs_.size(); ++i) {
    // Another folder at the path now: the watch on the old one tells nothing of it.
    if (watches_[i] >= 0 && folder_id(dirs_[i]) != watched_ids_[i]) {
      ::inotify_rm_watch(fd_, watches_[i]);
      watches_[i] = -1;
    }
    if (watches_[i] >= 0) continue;
    out.lost[i] = true;
    const auto before = folder_id(dirs_[i]);
    watches_[i] = add_watch(fd_, dirs_[i], kEntryEvents | kSelfEvents | IN_ONLYDIR);
    if (watches_[i] < 0) continue;
    // Replaced while the watch was being set: which one it is on can't be told.
    if (!before || folder_id(dirs_[i]) != before) {
      ::inotify_rm_watch(fd_, watches_[i]);
      watches_[i] = -1;
      continue;
    }
    watched_ids_[i] = *before;
  }
  return out;
}

}  // namespace orlavine
