#include "app/startup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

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

Result<std::optional<FileLock>> claim_data_folder() {
  TRY(create_private_dirs(config::data_dir()));
  return FileLock::try_take(config::instance_lock_path(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
}

void keep_data_dir_private() {
  const auto dir = config::data_dir();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 077) == 0) return;
  if (::chmod(dir.c_str(), 0700) != 0) {
    logf(LOG_AREA, fmt::runtime(DATA_DIR_NARROW_FAILED_LOG), dir.string(), Error::last_os().full_text());
    return;
  }
  logf(LOG_AREA, fmt::runtime(DATA_DIR_NARROWED_LOG), dir.string(), static_cast<unsigned>(mode));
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
