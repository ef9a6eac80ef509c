#include "app/startup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "config/paths.h"
#include "app/texts.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/i18n.h"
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
  auto opened = open_folder(dir);
  if (!opened) return Err(std::move(opened).error().context(dir.string()));
  DIR* const listing = ::fdopendir(opened->get());
  if (listing == nullptr) return Err(Error::last_os().context(dir.string()));
  const int at = opened->release();  // the listing's now
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // The listing tells each name's kind on the usual file systems, so the
    // many files of a large library are not looked at one by one: only what
    // may be a folder is (a link is none to follow).
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    if (::fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      folders.push_back(dir / name);
    }
  }
  const int listed = errno;
  ::closedir(listing);
  if (listed != 0) return Err(Error::os(listed).context(dir.string()));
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

// The processes that hold a lock on the file `st` describes, as /proc/locks
// names them (not those waiting for one): pid and the owner of each, none
// for a process that is gone. Empty when nobody holds one, or when the list
// can't be read.
struct LockHolder {
  long pid = 0;
  std::optional<uid_t> uid;
};
std::vector<LockHolder> lock_holders(const struct stat& st) {
  std::vector<LockHolder> holders;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, device;
    long pid = 0;
    if (!(fields >> number >> kind) || kind == "->") continue;
    if (!(fields >> advisory >> access >> pid >> device)) continue;
    unsigned major_id = 0, minor_id = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major_id, &minor_id, &inode) != 3) continue;
    // The device the list names is the file system's own, which stat shows
    // otherwise on some (btrfs subvolumes): the inode alone picks the
    // entries. One of another file system that happens to share it can only
    // add a holder, and any holder of the user's has the lock obeyed.
    (void)major_id;
    (void)minor_id;
    if (inode != st.st_ino) continue;
    LockHolder holder{pid, std::nullopt};
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string field; pid > 0 && std::getline(status, field);) {
      unsigned long real = 0, effective = 0;
      if (std::sscanf(field.c_str(), "Uid: %lu %lu", &real, &effective) == 2) {
        holder.uid = static_cast<uid_t>(effective);
        break;
      }
    }
    holders.push_back(holder);
  }
  return holders;
}

// The lock the user's own lock file can't give: held where no live process
// of the user's holds it (another user who opened it while the data folder
// was open to all keeps it locked, or a process that is gone left it to one
// that inherited it). A new lock file, taken before it is put in place,
// changes places with it in one step; should what it displaced not be that
// file (another start of the user's replaced it first), the two change back
// and that start's lock is obeyed. None when the lock is to be obeyed.
Result<std::optional<FileLock>> take_lock_from_others(const std::filesystem::path& path) {
  struct stat held {};
  if (::lstat(path.c_str(), &held) != 0 || !S_ISREG(held.st_mode)) return std::optional<FileLock>();
  const auto holders = lock_holders(held);
  if (holders.empty()) return std::optional<FileLock>();
  for (const LockHolder& holder : holders) {
    // A holder this process can't see (another pid namespace's) may be the user's.
    if (holder.pid <= 0 || (holder.uid && *holder.uid == ::geteuid())) return std::optional<FileLock>();
  }
  std::filesystem::path fresh = path;
  fresh += ".novo." + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  auto taken = FileLock::try_take(fresh, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!taken) return Err(std::move(taken).error().context(fresh.string()));
  if (!*taken) return std::optional<FileLock>();
  ::fchmod((**taken).fd(), 0600);
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
    const Error error = Error::last_os().context(path.string());
    ::unlink(fresh.c_str());
    return Err(error);
  }
  struct stat displaced {};
  if (::lstat(fresh.c_str(), &displaced) != 0 || displaced.st_ino != held.st_ino || displaced.st_dev != held.st_dev) {
    ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    ::unlink(fresh.c_str());
    return std::optional<FileLock>();
  }
  ::unlink(fresh.c_str());
  const LockHolder& first = holders.front();
  const std::string who = first.uid ? fmt::format("um processo de outro usuário (uid {}, pid {})", *first.uid, first.pid)
                                    : fmt::format("um processo que já terminou (pid {})", first.pid);
  logf(LOG_AREA, fmt::runtime(LOCK_TAKEN_FROM_OTHERS_LOG), path.string(), who);
  return taken;
}

}  // namespace

Status make_data_dir_private() {
  const auto dir = config::data_dir();
  // Before anything is changed: a way another user can re-aim (a folder of
  // theirs on it, or on the way a link of the user's takes) could lead to
  // any folder of the user's, whose tree would then be closed and filled.
  if (auto way = check_way_to(dir); !way) {
    return Err(Error(fmt::format(fmt::runtime(DATA_DIR_WAY_NOT_OURS), way.error().full_text())));
  }
  // The user's own link there, to a folder of theirs, is how they keep the
  // data folder elsewhere: it is followed.
  auto narrowed = make_private_dir(dir, 077, OwnLink::Follow);
  if (!narrowed) {
    const int code = narrowed.error().os_code();
    if (code == ELOOP || code == EPERM || code == ENOTDIR) {
      return Err(Error(fmt::format(fmt::runtime(DATA_DIR_NOT_OURS), what_stands_at(dir))));
    }
    if (code == ENOENT && is_own_link(dir)) {
      return Err(Error(fmt::format(fmt::runtime(DATA_DIR_LINK_LEADS_NOWHERE), what_stands_at(dir))));
    }
    return Err(std::move(narrowed).error());
  }
  if (*narrowed) logf(LOG_AREA, fmt::runtime(DATA_DIR_NARROWED_LOG), dir.string(), **narrowed);
  // From here on the data folder is what was opened now, whatever is put at
  // its path while the program runs.
  TRY(hold_folder(dir));
  // The program's own folders are the user's: their own link to a folder of
  // theirs is used, whatever else stands in their place is set aside.
  for (const auto& folder : {config::notes_dir(), config::recordings_dir(), config::transcripts_dir()}) {
    if (auto way = check_way_to(folder); !way) {
      return Err(Error(fmt::format(fmt::runtime(DATA_DIR_WAY_NOT_OURS), way.error().full_text())).context(folder.string()));
    }
    auto made = make_own_dir(folder, LOG_AREA);
    if (!made) {
      if (made.error().os_code() == ENOENT && is_own_link(folder)) {
        return Err(Error(fmt::format(fmt::runtime(DATA_DIR_LINK_LEADS_NOWHERE), what_stands_at(folder)))
                       .context(folder.string()));
      }
      return Err(std::move(made).error().context(folder.string()));
    }
    if (*made) logf(LOG_AREA, fmt::runtime(FOLDER_NARROWED_LOG), folder.string(), **made);
    TRY(hold_folder(folder).context(folder.string()));
  }
  return narrow_folders_below(dir);
}

Result<std::optional<FileLock>> claim_data_folder() {
  // Closed first: until then, another user may put a file in the lock's place.
  TRY(make_data_dir_private());
  TRY(config::check_config_yaml_link());
  const auto path = config::instance_lock_path();
  TRY(replace_foreign_lock(path));
  auto taken = FileLock::try_take(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!taken) return Err(std::move(taken).error().context(path.string()));
  if (!*taken) return take_lock_from_others(path);
  // One an earlier version made under a permissive umask.
  if (*taken) ::fchmod((**taken).fd(), 0600);
  return taken;
}

void keep_data_dir_private() {
  if (auto made = make_data_dir_private(); !made) {
    logf(LOG_AREA, fmt::runtime(DATA_DIR_NARROW_FAILED_LOG), config::data_dir().string(), made.error().full_text());
  }
}

std::optional<std::string> relative_home_refusal() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || std::filesystem::path(home).is_absolute()) return std::nullopt;
  return fmt::format(fmt::runtime(UI_ENGLISH.load() ? HOME_NOT_ABSOLUTE_EN : HOME_NOT_ABSOLUTE_PT), home);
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
