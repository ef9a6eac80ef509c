#include "commands/recordings_storage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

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

// The folder's entries but "." and "..", each with its lstat; entries that
// can't be examined are skipped.
template <typename Visit>
void for_each_regular_file(DIR* dir, const std::filesystem::path& folder, Visit&& visit) {
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::filesystem::path path = folder / std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    visit(name, path, st);
  }
}

Nanos since_epoch(const struct timespec& t) { return static_cast<Nanos>(t.tv_sec) * NANOS_PER_SECOND + t.tv_nsec; }

Nanos since_epoch(Clock::wall_time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string_view meeting_key(std::string_view name) { return name.substr(0, name.find('_')); }

}  // namespace

std::string serialize_storage_usage(const StorageUsage& usage) {
  return R"({"files":)" + std::to_string(usage.files) + R"(,"bytes":)" + std::to_string(usage.bytes) + "}";
}

StorageUsage sum_recordings_usage(const std::filesystem::path& folder) {
  StorageUsage usage;
  Dir dir(::opendir(folder.c_str()));
  if (!dir) return usage;
  for_each_regular_file(dir.get(), folder, [&](std::string_view, const std::filesystem::path&, const struct stat& st) {
    usage.files += 1;
    usage.bytes += static_cast<uint64_t>(st.st_size);
  });
  return usage;
}

Result<StorageUsage> delete_old_recordings(const std::filesystem::path& folder, const ExcludedIds& excluded,
                                           std::optional<uint64_t> older_than_days, Clock::wall_time now) {
  StorageUsage usage;
  Dir dir(::opendir(folder.c_str()));
  if (!dir) {
    if (errno == ENOENT) return usage;
    return Err(Error::last_os());
  }
  const Nanos now_ns = since_epoch(now);
  std::optional<Nanos> cutoff;
  if (older_than_days) cutoff = static_cast<Nanos>(*older_than_days) * SECONDS_PER_DAY * NANOS_PER_SECOND;

  for_each_regular_file(dir.get(), folder, [&](std::string_view name, const std::filesystem::path& path,
                                               const struct stat& st) {
    if (excluded.contains(meeting_key(name))) return;
    if (cutoff) {
      const Nanos age = now_ns - since_epoch(st.st_mtim);
      if (age < 0 || age < *cutoff) return;
    }
    if (::unlink(path.c_str()) != 0) {
      logf("recordings", "remover {}: {}", path.string(), Error::last_os().short_text());
      return;
    }
    usage.files += 1;
    usage.bytes += static_cast<uint64_t>(st.st_size);
  });
  return usage;
}

}  // namespace orlavine::commands
