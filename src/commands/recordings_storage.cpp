/*
 * Opens a folder, reads its whole listing into memory with each file's lstat, and either adds the
 * sizes up or deletes the files that pass the filters. Both operations share the listing helpers;
 * deletion then works from that snapshot, through the descriptor it was read from. Ages are
 * compared as 128-bit nanosecond counts.
 */
#include "commands/recordings_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/log.h"

namespace orlavine::commands {
namespace {

// Wide enough for any age against any limit of u64 days, in nanoseconds.
__extension__ using Nanos = __int128;

constexpr Nanos NANOS_PER_SECOND = 1'000'000'000;
constexpr Nanos SECONDS_PER_DAY = 86'400;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

struct RegularFile {
  std::string name;
  std::filesystem::path path;
  struct stat st;
};

// The folder as the program's files reach it (the held recordings folder),
// open for its listing; null with errno set when it can't be.
Dir open_listing(const std::filesystem::path& folder) {
  auto opened = open_folder(folder);
  if (!opened) {
    // An error without a system code becomes EPERM, so the caller never reads a stale errno such
    // as ENOENT, which would pass for a missing folder.
    errno = opened.error().os_code() != 0 ? opened.error().os_code() : EPERM;
    return nullptr;
  }
  Dir dir(::fdopendir(opened->get()));
  // On success closedir closes the descriptor, so the first owner must give it up or it would be
  // closed twice.
  if (dir) (void)opened->release();  // the listing's now
  return dir;
}

// The folder's regular files (not folders, not symbolic links), each with its
// lstat; entries that can't be examined are skipped.
std::vector<RegularFile> regular_files(DIR* dir, const std::filesystem::path& folder) {
  std::vector<RegularFile> out;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    RegularFile file{std::string(name), folder / std::string(name), {}};
    // Without AT_SYMLINK_NOFOLLOW a link to a regular file would pass the S_ISREG test.
    if (::fstatat(::dirfd(dir), entry->d_name, &file.st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st.st_mode)) {
      continue;
    }
    out.push_back(std::move(file));
  }
  return out;
}

// Holds before 1970 too: 1.5 s before the epoch is tv_sec -2 plus tv_nsec 500,000,000, giving
// -1,500,000,000.
Nanos since_epoch(const struct timespec& t) { return static_cast<Nanos>(t.tv_sec) * NANOS_PER_SECOND + t.tv_nsec; }

Nanos since_epoch(Clock::wall_time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// "abc_mic.wav" gives "abc"; with no "_", find returns npos and substr keeps the whole name.
std::string_view meeting_key(std::string_view name) { return name.substr(0, name.find('_')); }

}  // namespace

std::string serialize_storage_usage(const StorageUsage& usage) {
  return R"({"files":)" + std::to_string(usage.files) + R"(,"bytes":)" + std::to_string(usage.bytes) + "}";
}

StorageUsage sum_recordings_usage(const std::filesystem::path& folder) {
  StorageUsage usage;
  Dir dir = open_listing(folder);
  if (!dir) return usage;
  for (const RegularFile& file : regular_files(dir.get(), folder)) {
    usage.files += 1;
    usage.bytes += static_cast<uint64_t>(file.st.st_size);
  }
  return usage;
}

Result<StorageUsage> delete_old_recordings(const std::filesystem::path& folder, const ExcludedIds& excluded,
                                           std::optional<uint64_t> older_than_days, Clock::wall_time now) {
  StorageUsage usage;
  Dir dir = open_listing(folder);
  if (!dir) {
    if (errno == ENOENT) return usage;
    return Err(Error::last_os());
  }
  const Nanos now_ns = since_epoch(now);
  std::optional<Nanos> cutoff;
  // In signed 64 bits this product would overflow from 106,752 days on.
  if (older_than_days) cutoff = static_cast<Nanos>(*older_than_days) * SECONDS_PER_DAY * NANOS_PER_SECOND;

  for (const RegularFile& file : regular_files(dir.get(), folder)) {
    if (excluded.contains(meeting_key(file.name))) continue;
    if (cutoff) {
      const Nanos age = now_ns - since_epoch(file.st.st_mtim);
      // With a limit of 1, a file aged exactly 86,400 s goes and one a nanosecond younger stays. A
      // limit of 0 still spares files modified after `now`; no limit does not.
      if (age < 0 || age < *cutoff) continue;
    }
    // Resolved against the open folder, so renaming its path meanwhile doesn't redirect the
    // removal.
    if (::unlinkat(::dirfd(dir.get()), file.name.c_str(), 0) != 0) {
      logf("recordings", "remover {}: {}", file.path.string(), Error::last_os().short_text());
      continue;
    }
    usage.files += 1;
    usage.bytes += static_cast<uint64_t>(file.st.st_size);
  }
  return usage;
}

}  // namespace orlavine::commands
