#include "core/fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/keyed_locks.h"
#include "core/log.h"
#include "core/utf8.h"

namespace orlavine {
namespace fs = std::filesystem;

namespace {

// Process-wide: every write_atomic of the program goes through it.
KeyedLocks TARGET_LOCKS;

// Two spellings of one file ("a/../b", relative and absolute) must share a lock.
std::string lock_key(const fs::path& target) {
  std::error_code ec;
  fs::path absolute = fs::absolute(target, ec);
  if (ec) absolute = target;
  return absolute.lexically_normal().string();
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(Error::last_os());
    }
    if (n == 0) return Err(Error("failed to write whole buffer", ErrorKind::Io));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

bool is_own_regular_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// The folder at `dir` itself, never what a link there points at; -1 with
// errno set otherwise.
int open_dir_itself(const fs::path& dir) {
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why the folder at `dir` could not be opened (open_dir_itself's errno): a
// link there is ELOOP, so that a caller can tell it from a file (ENOTDIR).
Error refusal_at(const fs::path& dir, int open_error) {
  struct stat st {};
  if (open_error == ENOTDIR && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Error::os(ELOOP);
  return Error::os(open_error);
}

// Where the user's own link at `path` leads: followed hop by hop while each
// is a link of the user's own (only its maker can own a link), at most 40; the
// last thing on the way, which is no link (and may be missing). None when
// `path` is no link of the user's, or the way passes a link of someone
// else's or goes round. Reading and writing follow the same way.
std::optional<fs::path> own_link_end(const fs::path& path) {
  constexpr int MOST_LINKS = 40;
  fs::path at = path;
  for (int links = 0; links <= MOST_LINKS; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      if (links == 0) return std::nullopt;
      return at;
    }
    if (st.st_uid != ::geteuid()) return std::nullopt;
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) return std::nullopt;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return std::nullopt;
}

}  // namespace

Status create_private_dirs(const fs::path& dir) {
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) == 0) {
    if (!dir.empty() && !S_ISDIR(st.st_mode)) return Err(Error::os(ENOTDIR));
    return Ok();
  }
  if (const fs::path parent = dir.parent_path(); parent != dir) TRY(create_private_dirs(parent));
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Err(Error::last_os());
  }
  // The umask only takes bits away; one that took the owner's own is undone,
  // on the folder just made: by its name, a link put in its place meanwhile
  // would give its target the mode.
  Fd made(open_dir_itself(dir));
  if (made.get() >= 0 && ::fstat(made.get(), &st) == 0 && (st.st_mode & 07777) != 0700) ::fchmod(made.get(), 0700);
  return Ok();
}

bool is_own_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid == ::geteuid();
}

Result<std::optional<unsigned>> make_private_dir(const fs::path& dir, unsigned taken, OwnLink own_link) {
  int fd = open_dir_itself(dir);
  if (fd < 0 && errno == ENOENT) {
    TRY(create_private_dirs(dir));
    fd = open_dir_itself(dir);
  }
  if (fd < 0) {
    int error = errno;
    if (own_link == OwnLink::Follow && is_own_link(dir)) {
      // Whose the folder it leads to is, is checked below on what was opened.
      fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) error = errno;
    }
    if (fd < 0) return Err(refusal_at(dir, error));
  }
  // Everything below goes through the descriptor: what is checked is what
  // gets changed, whatever is put at the name meanwhile.
  Fd folder(fd);
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return Err(Error::last_os());
  // Another user's folder stays theirs to change: what the program would put
  // in it would be theirs to read and replace.
  if (st.st_uid != ::geteuid()) return Err(Error::os(EPERM));
  const unsigned mode = st.st_mode & 07777;
  if ((mode & taken) == 0) return std::optional<unsigned>();
  if (::fchmod(folder.get(), mode & ~taken) != 0) return Err(Error::last_os());
  return std::optional<unsigned>(mode);
}

Result<std::optional<unsigned>> make_own_dir(const fs::path& dir, std::string_view area, unsigned taken) {
  auto made = make_private_dir(dir, taken, OwnLink::Follow);
  if (made) return made;
  const int code = made.error().os_code();
  struct stat st {};
  if ((code != ELOOP && code != EPERM && code != ENOTDIR) || ::lstat(dir.c_str(), &st) != 0 ||
      (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())) {
    return made;
  }
  const std::string what = what_stands_at(dir);
  const fs::path to = TRY(set_aside(dir));
  logf(area, "{} era {}; agora está em {}, e uma pasta nova, só do dono, toma o lugar", dir.string(), what,
       to.string());
  return make_private_dir(dir, taken);
}

Status check_on_the_way(const fs::path& at) {
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) return Err(Error::last_os().context(at.string()));
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    const char* kind = S_ISLNK(st.st_mode) ? "um link simbólico" : S_ISDIR(st.st_mode) ? "uma pasta" : "um arquivo";
    return Err(Error(fmt::format("{} é {} de outro usuário (uid {})", at.string(), kind, st.st_uid)));
  }
  return Ok();
}

Status check_way_to(const fs::path& path) {
  constexpr int MOST_LINKS = 40;
  std::error_code ec;
  const fs::path whole = path.is_absolute() ? path : fs::absolute(path, ec);
  std::vector<fs::path> rest(whole.begin(), whole.end());  // what is left, last first
  std::reverse(rest.begin(), rest.end());
  fs::path at("/");
  TRY(check_on_the_way(at));
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == "." || part == "/") continue;
    if (part == "..") {
      at = at.parent_path();  // `at` holds no link: its parent is the one on the way
      continue;
    }
    const fs::path next = at / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Ok();
      return Err(Error::last_os().context(next.string()));
    }
    const bool last = rest.empty();
    if (S_ISLNK(st.st_mode)) {
      if (last && links == 0 && st.st_uid != ::geteuid()) return Ok();
      TRY(check_on_the_way(next));
      if (++links > MOST_LINKS) return Err(Error::os(ELOOP).context(path.string()));
      const fs::path target = fs::read_symlink(next, ec);
      if (ec) return Err(Error::os(ec.value()).context(next.string()));
      if (target.is_absolute()) at = "/";
      std::vector<fs::path> hop(target.begin(), target.end());
      rest.insert(rest.end(), hop.rbegin(), hop.rend());
      continue;
    }
    if (!last) TRY(check_on_the_way(next));
    at = next;
  }
  return Ok();
}

Standing standing_at(const fs::path& path) {
  Standing out;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return out;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    out.kind = Standing::Kind::Link;
    out.link_target = fs::read_symlink(path, ec).string();
    return out;
  }
  out.kind = S_ISDIR(st.st_mode)   ? Standing::Kind::Folder
             : S_ISREG(st.st_mode) ? Standing::Kind::File
                                   : Standing::Kind::Special;
  if (st.st_uid != ::geteuid()) out.other_uid = st.st_uid;
  return out;
}

std::string_view standing_kind_name(Standing::Kind kind) {
  switch (kind) {
    case Standing::Kind::Nothing:
      return "nothing";
    case Standing::Kind::Link:
      return "link";
    case Standing::Kind::Folder:
      return "folder";
    case Standing::Kind::File:
      return "file";
    case Standing::Kind::Special:
      return "special";
  }
  return "nothing";
}

namespace {

std::string what_of(const Standing& standing) {
  const char* kind = "nada";
  switch (standing.kind) {
    case Standing::Kind::Nothing:
      return "nada";
    case Standing::Kind::Link:
      return fmt::format("um link simbólico (para {})", standing.link_target);
    case Standing::Kind::Folder:
      kind = "uma pasta";
      break;
    case Standing::Kind::File:
      kind = "um arquivo";
      break;
    case Standing::Kind::Special:
      kind = "um arquivo especial";
      break;
  }
  if (standing.other_uid) return fmt::format("{} de outro usuário (uid {})", kind, *standing.other_uid);
  return kind;
}

}  // namespace

std::string what_stands_at(const fs::path& path) { return what_of(standing_at(path)); }

namespace {

std::mutex SET_ASIDE_MUTEX;
std::vector<SetAsideNote> SET_ASIDE_NOTES;
std::function<void()> SET_ASIDE_LISTENER;
constexpr std::size_t SET_ASIDE_NOTES_KEPT = 100;

fs::path noted(const fs::path& path, const Standing& standing, fs::path to) {
  std::function<void()> listener;
  {
    std::lock_guard lock(SET_ASIDE_MUTEX);
    if (SET_ASIDE_NOTES.size() < SET_ASIDE_NOTES_KEPT) {
      SET_ASIDE_NOTES.push_back({path.string(), what_of(standing), to.string(), standing});
    }
    listener = SET_ASIDE_LISTENER;
  }
  if (listener) listener();
  return to;
}

}  // namespace

std::vector<SetAsideNote> take_set_aside_notes() {
  std::lock_guard lock(SET_ASIDE_MUTEX);
  return std::exchange(SET_ASIDE_NOTES, {});
}

void on_set_aside(std::function<void()> listener) {
  std::lock_guard lock(SET_ASIDE_MUTEX);
  SET_ASIDE_LISTENER = std::move(listener);
}

Result<fs::path> set_aside(const fs::path& path) {
  const Standing what = standing_at(path);
  for (int n = 1;; ++n) {
    fs::path to = path;
    to += n == 1 ? std::string(".alheio") : ".alheio." + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return noted(path, what, to);
    struct stat st {};
    if (errno == EINVAL && ::lstat(to.c_str(), &st) != 0 && errno == ENOENT) {
      // A file system without that kind of rename.
      if (std::rename(path.c_str(), to.c_str()) == 0) return noted(path, what, to);
    } else if (errno == EEXIST && n < 100) {
      continue;
    }
    return Err(Error::last_os());
  }
}

int open_private_file(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    // A FIFO with a reader, a device: nothing of ours is written there.
    error = ENXIO;
  } else if (st.st_uid != ::geteuid()) {
    error = EPERM;
  } else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  // Back to blocking writes: O_NONBLOCK only kept the open from waiting.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<Fd> make_own_file(const fs::path& path, int flags, std::string_view area) {
  Fd fd(open_private_file(path, flags));
  if (fd.get() >= 0) return fd;
  const int error = errno;
  struct stat st {};
  // What is the user's own (their file they may not write, their folder) stays theirs.
  if ((error != ELOOP && error != ENXIO && error != EPERM && error != EACCES && error != EISDIR) ||
      ::lstat(path.c_str(), &st) != 0 || (st.st_uid == ::geteuid() && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))) {
    return Err(Error::os(error));
  }
  const std::string what = what_stands_at(path);
  const fs::path aside = TRY(set_aside(path));
  logf(area, "{} era {}; agora está em {}, e um arquivo novo, só do dono, toma o lugar", path.string(), what,
       aside.string());
  fd = Fd(open_private_file(path, flags));
  if (fd.get() < 0) return Err(Error::last_os());
  return fd;
}

namespace {

// Writes all of `bytes` to a file just made, flushes it to disk (unless told
// not to) and closes it. A file left to a later flush starts on its way to
// disk at once, so that flush has little left to wait for.
Status fill_new_file(Fd& fd, std::string_view bytes, bool flush = true) {
  TRY(write_all(fd.get(), bytes));
  if (flush && ::fsync(fd.get()) != 0) return Err(Error::last_os());
  if (!flush) (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (fd.close() != 0) return Err(Error::last_os());
  return Ok();
}

}  // namespace

namespace {
std::atomic<WriteStepHook> WRITE_STEP_HOOK{nullptr};
std::atomic<UnflushedHook> UNFLUSHED_HOOK{nullptr};
thread_local int DEFERRED_FLUSHES = 0;
thread_local int WRITTEN_BEFORE_THE_TICK = 0;
std::atomic<FileClockHook> FILE_CLOCK_HOOK{nullptr};

// Flushes a folder's entries to disk. A file system that cannot flush a
// folder (EINVAL) keeps them as it does.
Status flush_folder_of(const fs::path& file) {
  const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  Fd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return Err(Error::last_os());
  if (::fsync(folder.get()) != 0 && errno != EINVAL) return Err(Error::last_os());
  return Ok();
}

// Sets the time of a file just written to the last nanosecond before the
// millisecond it shows. Never follows a link.
Status time_before_its_tick(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err(Error::last_os());
  if (st.st_mtim.tv_sec <= 0) return Ok();
  const long whole_ms = st.st_mtim.tv_nsec - st.st_mtim.tv_nsec % 1'000'000;
  const timespec times[2] = {
      {0, UTIME_OMIT},
      whole_ms > 0 ? timespec{st.st_mtim.tv_sec, whole_ms - 1} : timespec{st.st_mtim.tv_sec - 1, 999'999'999}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return Err(Error::last_os());
  return Ok();
}
}  // namespace

DeferredFlush::DeferredFlush() { ++DEFERRED_FLUSHES; }
DeferredFlush::~DeferredFlush() { --DEFERRED_FLUSHES; }

WrittenBeforeTheTick::WrittenBeforeTheTick() { ++WRITTEN_BEFORE_THE_TICK; }
WrittenBeforeTheTick::~WrittenBeforeTheTick() { --WRITTEN_BEFORE_THE_TICK; }

void wait_for_file_times_after(std::int64_t ms) {
  if (const FileClockHook hook = FILE_CLOCK_HOOK.load()) {
    hook(ms);
    return;
  }
  // A file time taken within a tick may run ahead of the coarse clock by
  // up to a tick; one further ahead is not this clock's.
  constexpr std::int64_t AHEAD_MS = 100;
  for (;;) {
    timespec now {};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return;
    const std::int64_t now_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    if (now_ms > ms || ms - now_ms > AHEAD_MS) return;
    const timespec pause{0, static_cast<long>(ms + 1 - now_ms) * 1'000'000};
    (void)::nanosleep(&pause, nullptr);
  }
}

void set_file_clock_hook(FileClockHook hook) { FILE_CLOCK_HOOK.store(hook); }

FileSystemFlush::FileSystemFlush(const fs::path& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

Status FileSystemFlush::flush() {
  // A folder the batch itself made is opened now.
  if (fd_.get() < 0) fd_ = Fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd_.get() < 0) return Err(Error::last_os());
  if (::syncfs(fd_.get()) != 0) return Err(Error::last_os());
  if (const UnflushedHook hook = UNFLUSHED_HOOK.load()) hook({}, true);
  return Ok();
}

void set_unflushed_hook(UnflushedHook hook) { UNFLUSHED_HOOK.store(hook); }

void write_step(const fs::path& target) {
  if (const WriteStepHook hook = WRITE_STEP_HOOK.load()) hook(target);
}

void set_write_step_hook(WriteStepHook hook) { WRITE_STEP_HOOK.store(hook); }

Status write_atomic(const fs::path& path, std::string_view bytes) {
  write_step(path);
  // The user's own link to a file of theirs (another disk, their dotfiles)
  // is written through, the file replaced in its own folder, as read_own_file
  // reads through it; one to a place where no file is yet gets it there, but
  // no folders are made on its way. Anything else at the name (another user's
  // link, the user's link to what is not their file) is replaced, never
  // written through.
  fs::path target = path;
  bool folders_made = false;
  if (const auto end = own_link_end(path)) {
    struct stat st {};
    if (::lstat(end->c_str(), &st) == 0) {
      if (is_own_regular_file(st)) target = *end, folders_made = true;
    } else if (errno == ENOENT) {
      target = *end, folders_made = true;
    }
  }
  KeyedLocks::Guard guard(TARGET_LOCKS, lock_key(target));
  fs::path tmp = target;
  tmp += ".tmp";

  // A temporary file left by a failed write (or anything else at its name) is
  // removed rather than reused: the one written is always a file made here.
  // The folders are made, and the name cleared, only when the file can't be
  // made for want of them.
  Fd fd(open_private_file(tmp, O_EXCL));
  for (bool cleared = false; fd.get() < 0;) {
    if (errno == EEXIST && !cleared) {
      if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return Err(Error::last_os());
      cleared = true;
    } else if (errno == ENOENT && !folders_made) {
      if (const fs::path parent = target.parent_path(); !parent.empty()) TRY(create_private_dirs(parent));
      folders_made = true;
    } else {
      return Err(Error::last_os());
    }
    fd = Fd(open_private_file(tmp, O_EXCL));
  }
  // Inside a DeferredFlush the caller flushes the file system once for many files.
  if (auto filled = fill_new_file(fd, bytes, DEFERRED_FLUSHES == 0); !filled) {
    // A write the disk could not take gives back what it had written.
    ::unlink(tmp.c_str());
    return filled;
  }
  write_step(path);
  if (WRITTEN_BEFORE_THE_TICK > 0) TRY(time_before_its_tick(tmp));
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return Err(Error::last_os());
  if (DEFERRED_FLUSHES > 0) {
    if (const UnflushedHook hook = UNFLUSHED_HOOK.load()) hook(target, false);
    return Ok();
  }
  // The rename too is on disk before the write counts as done: without it a
  // power cut could leave the name on the file it replaced, and that one
  // may not be on disk yet.
  TRY(flush_folder_of(target));
  if (const UnflushedHook hook = UNFLUSHED_HOOK.load()) hook(target, true);
  return Ok();
}

Status replace_file_privately(const fs::path& target, std::string_view bytes, ReplaceRule rule) {
  const std::string name = target.filename().string();
  std::string tmp = (target.parent_path() / ("." + name + ".XXXXXX")).string();
  // mkostemp makes the file exclusively (O_CREAT | O_EXCL: a link at the
  // name is refused, not followed) under a random name.
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Err(Error::last_os());
  const auto fail = [&tmp](Error error) {
    ::unlink(tmp.c_str());
    return Err(std::move(error));
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail(Error::last_os());
  if (auto filled = fill_new_file(fd, bytes); !filled) return fail(std::move(filled).error());

  if (rule == ReplaceRule::OwnFileOnly) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return fail(Error::os(EEXIST));
    } else if (errno == ENOENT) {
      // Nothing there: the name is taken only if it is still free, so
      // something planted meanwhile stays as it is.
      if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return Ok();
      if (errno != EINVAL) return fail(Error::last_os());
      // A file system without that kind of rename: a hard link is made only
      // where no name is.
      if (::link(tmp.c_str(), target.c_str()) != 0) return fail(Error::last_os());
      ::unlink(tmp.c_str());
      return Ok();
    } else {
      return fail(Error::last_os());
    }
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return fail(Error::last_os());
  return Ok();
}

Status keep_aside(const fs::path& path) {
  fs::path backup = path;
  backup += ".bak";
  if (std::rename(path.c_str(), backup.c_str()) != 0) return Err(Error::last_os());
  return Ok();
}

namespace {

FileStamp stamp_of(const struct stat& st) {
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

std::optional<FileStamp> file_stamp_at(int folder_fd, const char* name) {
  struct stat st {};
  if (::fstatat(folder_fd, name, &st, 0) != 0) return std::nullopt;
  return stamp_of(st);
}

namespace {

constexpr int OWN_FILE_OPEN = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Sets aside what stands at `path` that is not to be read, with its line; the
// name then holds nothing.
Error refuse_own_file(const fs::path& path, std::string_view area) {
  const std::string what = what_stands_at(path);
  auto aside = set_aside(path);
  if (!aside) return std::move(aside).error();
  logf(area, "{} era {}; agora está em {}, e não foi lido", path.string(), what, aside->string());
  return Error::os(ENOENT);
}

}  // namespace

Result<Fd> open_own_file(const fs::path& path, std::string_view area) {
  Fd fd(::open(path.c_str(), OWN_FILE_OPEN | O_NOFOLLOW));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == EMFILE || error == ENFILE || error == ENOMEM ||
        error == EIO || error == ENAMETOOLONG) {
      return Err(Error::os(error));
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Err(Error::os(errno == ENOENT ? ENOENT : error));
    // The user's own file they may not read (a mode of 000) stays theirs.
    if (is_own_regular_file(st)) return Err(Error::os(error));
    if (error == ELOOP && S_ISLNK(st.st_mode) && st.st_uid == ::geteuid()) {
      // A link only its maker can own: the user's own, followed (through
      // their own links only, as write_atomic writes through them) to what
      // it leads to, which must be the user's too (checked below).
      if (const auto end = own_link_end(path)) {
        fd = Fd(::open(end->c_str(), OWN_FILE_OPEN | O_NOFOLLOW));
        if (fd.get() < 0 && errno == ENOENT) return Err(Error::os(ENOENT));
      }
    }
    if (fd.get() < 0) return Err(refuse_own_file(path, area));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(Error::last_os());
  if (is_own_regular_file(st)) return fd;
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
    struct stat at {};
    if (::lstat(path.c_str(), &at) == 0 && S_ISDIR(at.st_mode)) return Err(Error::os(EISDIR));
  }
  fd.close();
  return Err(refuse_own_file(path, area));
}

Result<StampedText> read_own_file(const fs::path& path, std::size_t limit, std::string_view area) {
  const Fd fd = TRY(open_own_file(path, area));
  StampedText out;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(Error::last_os());
  out.stamp = stamp_of(st);
  auto text = read_all_from(fd.get(), st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0, limit);
  if (!text) return Err(std::move(text).error());
  if (!*text) return Err(Error::os(EFBIG));
  out.text = std::move(**text);
  if (!is_valid_utf8(out.text)) return Err(Error("stream did not contain valid UTF-8", ErrorKind::Io));
  return out;
}

Result<StampedText> read_stamped_text_file(const fs::path& path) { return read_own_file(path); }

Result<std::optional<std::string>> read_all_from(int fd, std::size_t size_hint, std::size_t limit) {
  // One byte more than the size lets the read that finds the end need no more
  // room; a file that grew since (or one that shows no size) gets room doubled
  // as it goes, up to one byte past the limit.
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  std::string text;
  std::size_t used = 0;
  text.resize(std::min(size_hint > 0 && size_hint < most ? size_hint + 1 : std::size_t{4096}, most));
  for (;;) {
    if (used == text.size()) {
      if (used == most) return std::optional<std::string>();
      text.resize(std::min(text.size() > most / 2 ? most : text.size() * 2, most));
    }
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(Error::last_os());
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  return std::optional<std::string>(std::move(text));
}

Result<std::string> read_text_file(const fs::path& path, std::size_t limit) {
  StampedText read = TRY(read_own_file(path, limit));
  return std::move(read.text);
}

}  // namespace orlavine
