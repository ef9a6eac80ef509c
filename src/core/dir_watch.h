// Tells which entries of a few folders changed since it was last asked,
// through the kernel's inotify: every change to a watched folder's entries,
// made by this program or any other on this machine (a rename into place, a
// write in place, a removal, a change of mode), is queued as it happens, so
// a caller that asks before it reads sees every change made before its read.
// A watch stays on the folder it was set on: a folder replaced at its path
// (a link there re-aimed, the data folder restored from a copy) is noticed at
// the next call, since the path then leads to another folder, and watched
// anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orlavine {

class DirWatch {
 public:
  explicit DirWatch(std::vector<std::filesystem::path> dirs);
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  struct Changes {
    // Per folder: its changes may have gone untold, because it is not
    // watched (missing, or no watch could be had), was just watched again,
    // or the queue overflowed. The caller looks at all of that folder again.
    std::vector<bool> lost;
    // (index of the folder in the constructor's list, entry name), in the
    // order they came, repeats kept.
    std::vector<std::pair<std::size_t, std::string>> names;
  };
  // What changed since the last call (the first call reports `lost`).
  // A folder that is not watched is tried again at each call.
  Changes poll();

  // Whether the folder at `index` is watched now.
  bool watching(std::size_t index) const { return fd_ >= 0 && watches_[index] >= 0; }
  // Whether every folder is watched now.
  bool watching_all() const;

  // The descriptor that becomes readable when a change is queued, for a
  // caller that sleeps until then; -1 before the first poll or without a watch.
  int fd() const { return fd_; }

  // For tests: acts as if no watch can be had, so every poll reports `lost`.
  static void set_disabled_for_tests(bool disabled);

 private:
  void close_all();

  std::vector<std::filesystem::path> dirs_;
  std::vector<int> watches_;  // per folder; -1 when not watched
  // Per folder: the device and inode of the folder the watch is on.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> watched_ids_;
  int fd_ = -1;
};

}  // namespace orlavine
