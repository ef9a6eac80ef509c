#include "app/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "config/paths.h"
#include "app/texts.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"

namespace orlavine::app {

namespace {

// Whether the metadata of `path` can be read (following a symbolic link).
bool metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace

void migrate_legacy_data_dir() {
  const auto legacy = config::legacy_data_dir();
  const auto current = config::data_dir();
  if (metadata_readable(current) || !metadata_readable(legacy)) return;
  std::error_code ec;
  std::filesystem::rename(legacy, current, ec);
  if (ec) {
    logf(LOG_AREA, fmt::runtime(MIGRATION_FAILED_LOG), legacy.string(), current.string(),
         Error::os(ec.value()).full_text());
  }
}

namespace {

// The folders below the data folder that are the user's, each narrowed with
// its own line: a descriptor opened on one while it was open reaches it
// without passing through the data folder, so closing the data folder alone
// leaves them open to whoever kept one. Links and other users' folders are
// neither followed nor changed.
Status narrow_folders_below(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      folders.push_back(entry.path());
    }
  }
  if (ec) return Err(Error::os(ec.value()).context(dir.string()));
  for (const auto& folder : folders) {
    auto narrowed = make_private_dir(folder);
    if (!narrowed) return Err(std::move(narrowed).error().context(folder.string()));
    if (*narrowed) logf(LOG_AREA, fmt::runtime(FOLDER_NARROWED_LOG), folder.string(), **narrowed);
    TRY(narrow_folders_below(folder));
  }
  return Ok();
}

// Only a regular file of the user's own is obeyed as the lock: one planted by
// another user while the folder was open (which they may hold locked, or
// which the user can't open) is set aside, and so is anything else at its
// name, each with a line that names it.
Status replace_foreign_lock(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return Err(Error::last_os().context(path.string()));
  }
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return Ok();
  const std::string what = what_stands_at(path);
  auto aside = set_aside(path);
  if (!aside) return Err(std::move(aside).error().context(path.string()));
  logf(LOG_AREA, fmt::runtime(LOCK_SET_ASIDE_LOG), path.string(), what, aside->string());
  return Ok();
}

}  // namespace

Status make_data_dir_private() {
  const auto dir = config::data_dir();
  auto narrowed = make_private_dir(dir);
  if (!narrowed) {
    const int code = narrowed.error().os_code();
    if (code == ELOOP || code == EPERM || code == ENOTDIR) {
      return Err(Error(fmt::format(fmt::runtime(DATA_DIR_NOT_OURS), what_stands_at(dir))));
    }
    return Err(std::move(narrowed).error());
  }
  if (*narrowed) logf(LOG_AREA, fmt::runtime(DATA_DIR_NARROWED_LOG), dir.string(), **narrowed);
  // The program's own folders are never a link or another user's: whatever
  // stands in their place is set aside.
  for (const auto& folder : {config::notes_dir(), config::recordings_dir(), config::transcripts_dir()}) {
    auto made = make_own_dir(folder, LOG_AREA);
    if (!made) return Err(std::move(made).error().context(folder.string()));
    if (*made) logf(LOG_AREA, fmt::runtime(FOLDER_NARROWED_LOG), folder.string(), **made);
  }
  return narrow_folders_below(dir);
}

Result<std::optional<FileLock>> claim_data_folder() {
  // Closed first: until then, another user may put a file in the lock's place.
  TRY(make_data_dir_private());
  const auto path = config::instance_lock_path();
  TRY(replace_foreign_lock(path));
  auto taken = FileLock::try_take(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!taken) return Err(std::move(taken).error().context(path.string()));
  // One an earlier version made under a permissive umask.
  if (*taken) ::fchmod((**taken).fd(), 0600);
  return taken;
}

void keep_data_dir_private() {
  if (auto made = make_data_dir_private(); !made) {
    logf(LOG_AREA, fmt::runtime(DATA_DIR_NARROW_FAILED_LOG), config::data_dir().string(), made.error().full_text());
  }
}

std::shared_ptr<config::Config> load_startup_config() {
  auto first = config::load_config();
  if (first.ok()) return std::move(first).value();
  logf(LOG_AREA, fmt::runtime(EMPTY_CONFIG_LOG), first.error().short_text());
  auto second = config::load_config();
  if (second.ok()) return std::move(second).value();
  return std::make_shared<config::Config>(Json::object());
}

std::shared_ptr<config::Config> prepare_startup() {
  migrate_legacy_data_dir();
  keep_data_dir_private();
  return load_startup_config();
}

}  // namespace orlavine::app
