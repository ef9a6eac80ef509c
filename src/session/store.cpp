#include "session/store.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "config/paths.h"
#include "core/fs.h"
#include "core/i18n.h"
#include "core/keyed_locks.h"
#include "session/file_caches.h"
#include "session/files.h"
#include "session/ids.h"

namespace orlavine::session {
namespace fs = std::filesystem;

namespace {

// The process-wide record locks, one per meeting id.
KeyedLocks RECORD_LOCKS;

Status write_record(const fs::path& path, const SessionRecord& record) {
  return write_atomic(path, session_record_to_json(record));
}

// "%Y%m%d-%H%M%S" of the whole seconds of `started_at` in local time; none when
// they give no valid date.
std::optional<std::string> local_id_base(double started_at) {
  // Far outside any calendar the id format can hold; also keeps the cast defined.
  constexpr double kLimit = 8e15;
  if (!std::isfinite(started_at) || std::fabs(started_at) > kLimit) return std::nullopt;
  const auto seconds = static_cast<std::time_t>(std::trunc(started_at));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

// Claims a meeting id by creating its record file exclusively: true when this
// call created it, false when the id is in use. Any file of the id counts: a
// recording left without its record would otherwise join the new meeting.
Result<bool> reserve_id(std::string_view id, const std::function<bool(std::string_view)>& taken) {
  if (taken && taken(id)) return false;
  const std::vector<fs::path> files = session_file_paths(id);
  if (files.empty()) return false;
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (metadata_readable(files[i])) return false;
  }
  const int fd = open_private_file(files[0], O_EXCL);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Err(Error::last_os());
  }
  ::close(fd);
  return true;
}

}  // namespace

Result<std::string> reserve_session_id(double started_at, const std::function<bool(std::string_view)>& taken) {
  TRY(create_private_dirs(config::notes_dir()));
  if (std::optional<std::string> base = local_id_base(started_at)) {
    for (int n = 0; n < 1000; ++n) {
      std::string candidate = fmt::format("{}-{:03}", *base, n);
      if (TRY(reserve_id(candidate, taken))) return candidate;
    }
  }
  // Ids of now change every millisecond, so a taken one is soon followed by a free one.
  constexpr int kAttempts = 1'000'000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = new_session_id();
    if (TRY(reserve_id(candidate, taken))) return candidate;
    std::this_thread::yield();
  }
  return Err(Error::os(EEXIST));
}

std::string session_not_found_text(std::string_view id) {
  return trf("Sessão '{}' não encontrada.", "Session '{}' not found.", id);
}

Status save_session_record(const SessionRecord& record) {
  const fs::path path = TRY(record_path(record.id));
  KeyedLocks::Guard guard(RECORD_LOCKS, record.id);
  return write_record(path, record);
}

Result<SessionRecord> load_session_record(std::string_view id) {
  const fs::path path = TRY(record_path(id));
  const std::string text = TRY(read_text_file(path));
  return parse_session_record(text);
}

std::vector<SessionRecord> list_session_records() {
  std::vector<SessionRecord> records;
  for (const SharedRecord& record : library_records()) records.push_back(*record);
  return records;
}

Result<SessionRecord> update_session_record(std::string_view id, const std::function<Status(SessionRecord&)>& change) {
  const fs::path path = TRY(record_path(id));
  KeyedLocks::Guard guard(RECORD_LOCKS, id);
  auto text = read_text_file(path);
  if (!text) {
    if (text.error().kind() == ErrorKind::Io && text.error().os_code() == ENOENT) {
      return Err(session_not_found_text(id));
    }
    return Err(std::move(text).error());
  }
  SessionRecord record = TRY(parse_session_record(*text));
  const std::string stored_id = record.id;
  TRY(change(record));
  if (record.id != stored_id) return Err("update_session_record: the id of a record can't change");
  TRY(write_record(path, record));
  return record;
}

namespace {
std::atomic<RecordLockReleasedHook> RECORD_LOCK_RELEASED_HOOK{nullptr};
}  // namespace

void with_session_record_lock(std::string_view id, const std::function<void()>& work) {
  {
    KeyedLocks::Guard guard(RECORD_LOCKS, id);
    work();
  }
  if (const RecordLockReleasedHook hook = RECORD_LOCK_RELEASED_HOOK.load()) hook(id);
}

void set_record_lock_released_hook(RecordLockReleasedHook hook) { RECORD_LOCK_RELEASED_HOOK.store(hook); }

Result<bool> write_if_session_exists(std::string_view id, const std::function<Status()>& write) {
  const fs::path path = TRY(record_path(id));
  KeyedLocks::Guard guard(RECORD_LOCKS, id);
  if (!metadata_readable(path)) return false;
  TRY(write());
  return true;
}

Result<SessionRecord> set_session_title(std::string_view id, std::string_view title) {
  TitleChange change = TRY(set_session_title_over(id, title, std::nullopt));
  return std::move(change.record);
}

Result<TitleChange> set_session_title_over(std::string_view id, std::string_view title,
                                           const std::optional<std::string>& base) {
  bool loaded = false;
  std::optional<SessionRecord> stale;
  auto updated = update_session_record(id, [&](SessionRecord& record) -> Status {
    loaded = true;
    if (base && record.title != *base) {
      stale = record;
      return Err(std::string("conflict"));
    }
    record.title = title;
    return Ok();
  });
  if (stale) return TitleChange{std::move(*stale), true};
  // Whatever kept the record from loading (gone, unreadable, not a record),
  // the meeting cannot be renamed: the caller is told it is not there.
  if (!updated && !loaded) return Err(session_not_found_text(id));
  if (!updated) return Err(std::move(updated).error());
  return TitleChange{std::move(updated).value(), false};
}

std::vector<RecoverableChannel> find_recoverable_channels(std::string_view id) {
  std::vector<RecoverableChannel> found;
  for (std::string_view channel : CHANNELS) {
    auto path = recording_path(id, channel, ".wav");
    if (!path) continue;
    std::error_code ec;
    const auto size = fs::file_size(*path, ec);
    if (!ec && size > 1024) found.push_back({std::string(channel), std::move(path).value()});
  }
  return found;
}

}  // namespace orlavine::session
