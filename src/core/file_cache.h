// Values worked out from files (a transcript's speakers, a roster, a record),
// kept per file so that a search over the whole library reads again only the
// files that changed.
//
// An entry counts only while the file shows the very stamp it was read with.
// A file changed again within the file system's time granularity could show
// the same stamp, so a file whose last change is younger than `settle` when
// it is read is not kept at all: a later change then always gets a later
// change time. The entries are bounded in number; their values are what the
// caller keeps of each file (names, or a meeting's record).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/fs.h"

namespace orlavine {

// Longer than any file system's time granularity (two seconds on FAT) plus the
// lag of the coarse clock the kernel stamps files with.
inline constexpr std::chrono::nanoseconds FILE_CACHE_SETTLE = std::chrono::seconds(3);

// Whether a file last changed at `changed_ns` (real time) may be kept when it
// was read at `read_at`.
bool file_settled(std::int64_t changed_ns, std::chrono::system_clock::time_point read_at,
                  std::chrono::nanoseconds settle);

template <typename T>
class FileCache {
 public:
  explicit FileCache(std::size_t capacity = 8192, std::chrono::nanoseconds settle = FILE_CACHE_SETTLE)
      : capacity_(capacity), settle_(settle) {}
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // What `derive` makes of the file's text, from the entry when the file is
  // unchanged; none when the file cannot be read (nothing is kept for it).
  std::optional<T> get(const std::filesystem::path& path, const std::function<T(std::string_view)>& derive) {
    std::string key = path.string();
    if (const auto now = file_stamp(path)) {
      std::shared_ptr<const T> kept;
      {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(key);
        if (it != entries_.end() && it->second.stamp == *now) kept = it->second.value;
      }
      if (kept) return *kept;  // copied outside the lock: a record can be long
    }
    // The real clock, not an injected one: file times are real times.
    const auto read_at = std::chrono::system_clock::now();
    auto read = read_stamped_text_file(path);
    if (!read) {
      forget(key);
      return std::nullopt;
    }
    auto value = std::make_shared<const T>(derive(read->text));
    std::lock_guard lock(mutex_);
    if (!file_settled(read->stamp.changed_ns, read_at, settle_)) {
      entries_.erase(key);
      return *value;
    }
    // At the bound what is kept stays and a new file is not kept: a walk
    // over more files than the bound then re-reads only those beyond it,
    // where putting out an entry for each new one would put out the very
    // entries the next walk needs.
    if (entries_.size() >= capacity_ && !entries_.contains(key)) return *value;
    entries_.insert_or_assign(std::move(key), Entry{read->stamp, value});
    return *value;
  }

  void set_settle(std::chrono::nanoseconds settle) {
    std::lock_guard lock(mutex_);
    settle_ = settle;
    entries_.clear();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const T> value;
  };

  void forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
  }

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::chrono::nanoseconds settle_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace orlavine
