#include "core/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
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
#include "core/way.h"

namespace orlavine {
namespace fs = std::filesystem;

namespace {

// Process-wide: every write_atomic of the program goes through it.
KeyedLocks TARGET_LOCKS;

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

// What stopped a walk, as the functions here answer it.
Error way_error(const way::Walk& walk, int rc) {
  if (rc == way::REFUSED) return Error(walk.refusal);
  return Error::os(rc);
}

// The walk to the last name of `path`; the way's error otherwise.
Result<way::Walk> walk_to(const fs::path& path) {
  way::Walk walk(path);
  if (const int rc = walk.to_last()) return Err(way_error(walk, rc));
  return walk;
}

// What stands at the walk's name itself (a link there not followed).
bool stat_at(const way::Walk& walk, struct stat& st) {
  return ::fstatat(walk.folder->fd.get(), walk.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The folder at the walk's name itself, never what a link there leads to,
// opened to be changed; -1 with errno set otherwise (ELOOP for a link).
int open_dir_itself(const way::Walk& walk) {
  const int fd = way::open_at(walk, O_RDONLY | O_DIRECTORY);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  struct stat st {};
  if (stat_at(walk, st) && S_ISLNK(st.st_mode)) errno = ELOOP;
  return -1;
}

}  // namespace

Status create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return Ok();
  way::Walk walk(dir);
  int rc = walk.to_last();
  if (rc == ENOENT) {
    if (const fs::path parent = dir.parent_path(); parent != dir) TRY(create_private_dirs(parent));
    walk = way::Walk(dir);
    rc = walk.to_last();
  }
  if (rc != 0) return Err(way_error(walk, rc));
  struct stat st {};
  const int at = walk.folder->fd.get();
  if (::fstatat(at, walk.name.c_str(), &st, 0) == 0) {
    if (!S_ISDIR(st.st_mode)) return Err(Error::os(ENOTDIR));
    return Ok();
  }
  if (::mkdirat(at, walk.name.c_str(), 0700) != 0) {
    if (errno == EEXIST && ::fstatat(at, walk.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Err(Error::last_os());
  }
  // The umask only takes bits away; one that took the owner's own is undone,
  // on the folder just made, never through a link put in its place meanwhile.
  Fd made(open_dir_itself(walk));
  if (made.get() >= 0 && ::fstat(made.get(), &st) == 0 && (st.st_mode & 07777) != 0700) ::fchmod(made.get(), 0700);
  return Ok();
}

bool is_own_link(const fs::path& path) {
  auto walk = walk_to(path);
  struct stat st {};
  return walk && stat_at(*walk, st) && S_ISLNK(st.st_mode) && st.st_uid == ::geteuid();
}

Result<std::optional<unsigned>> make_private_dir(const fs::path& dir, unsigned taken, OwnLink own_link) {
  way::Walk walk(dir);
  int rc = walk.to_last();
  if (rc == ENOENT) {
    TRY(create_private_dirs(dir));
    walk = way::Walk(dir);
    rc = walk.to_last();
  }
  if (rc != 0) return Err(way_error(walk, rc));
  int fd = open_dir_itself(walk);
  if (fd < 0 && errno == ENOENT) {
    TRY(create_private_dirs(dir));
    fd = open_dir_itself(walk);
  }
  if (fd < 0) {
    int error = errno;
    struct stat st {};
    if (own_link == OwnLink::Follow && error == ELOOP && stat_at(walk, st) && st.st_uid == ::geteuid()) {
      // Whose the folder it leads to is, is checked below on what was opened.
      const int followed = walk.through_own_links();
      if (followed == 0) {
        fd = way::open_at(walk, O_RDONLY | O_DIRECTORY);
        error = errno == ELOOP ? ENOTDIR : errno;
      } else {
        error = followed == way::REFUSED ? EPERM : followed;
      }
    }
    if (fd < 0) return Err(Error::os(error));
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

namespace {

// What `st` shows; a link's `target`, read only for a link.
Standing standing_of(const struct stat& st, const std::function<std::string()>& target) {
  Standing out;
  if (S_ISLNK(st.st_mode)) {
    out.kind = Standing::Kind::Link;
    out.link_target = target();
    return out;
  }
  out.kind = S_ISDIR(st.st_mode)   ? Standing::Kind::Folder
             : S_ISREG(st.st_mode) ? Standing::Kind::File
                                   : Standing::Kind::Special;
  if (st.st_uid != ::geteuid()) out.other_uid = st.st_uid;
  return out;
}

Standing standing_in(const way::Walk& walk) {
  struct stat st {};
  if (!stat_at(walk, st)) return {};
  return standing_of(st, [&walk] {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(walk.folder->fd.get(), walk.name.c_str(), target.data(), target.size());
    target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return target;
  });
}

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

std::mutex SET_ASIDE_MUTEX;
std::vector<SetAsideNote> SET_ASIDE_NOTES;
std::function<void()> SET_ASIDE_LISTENER;
constexpr std::size_t SET_ASIDE_NOTES_KEPT = 100;

void tell_window(SetAsideNote note) {
  std::function<void()> listener;
  {
    std::lock_guard lock(SET_ASIDE_MUTEX);
    if (SET_ASIDE_NOTES.size() < SET_ASIDE_NOTES_KEPT) SET_ASIDE_NOTES.push_back(std::move(note));
    listener = SET_ASIDE_LISTENER;
  }
  if (listener) listener();
}

fs::path noted(const fs::path& path, const Standing& standing, fs::path to) {
  tell_window({path.string(), what_of(standing), to.string(), standing});
  return to;
}

// Moves what stands at the walk's name aside, in the walk's folder; `path`
// spells it for the log and the window.
Result<fs::path> set_aside_in(const way::Walk& walk, const fs::path& path) {
  const Standing what = standing_in(walk);
  const int at = walk.folder->fd.get();
  for (int n = 1;; ++n) {
    const std::string suffix = n == 1 ? std::string(".alheio") : ".alheio." + std::to_string(n);
    const std::string to = walk.name + suffix;
    if (::renameat2(at, walk.name.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) {
      return noted(path, what, fs::path(path) += suffix);
    }
    struct stat st {};
    if (errno == EINVAL && ::fstatat(at, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      // A file system without that kind of rename.
      if (::renameat(at, walk.name.c_str(), at, to.c_str()) == 0) return noted(path, what, fs::path(path) += suffix);
    } else if (errno == EEXIST && n < 100) {
      continue;
    }
    return Err(Error::last_os());
  }
}

}  // namespace

Result<std::optional<unsigned>> make_own_dir(const fs::path& dir, std::string_view area, unsigned taken) {
  auto made = make_private_dir(dir, taken, OwnLink::Follow);
  if (made) return made;
  const int code = made.error().os_code();
  if (code != ELOOP && code != EPERM && code != ENOTDIR) return made;
  auto walk = walk_to(dir);
  struct stat st {};
  if (!walk || !stat_at(*walk, st) || (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())) return made;
  const std::string what = what_of(standing_in(*walk));
  const fs::path to = TRY(set_aside_in(*walk, dir));
  logf(area, "{} era {}; agora está em {}, e uma pasta nova, só do dono, toma o lugar", dir.string(), what,
       to.string());
  return make_private_dir(dir, taken);
}

Status check_on_the_way(const fs::path& at) {
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) return Err(Error::last_os().context(at.string()));
  if (!way::trusted(st)) return Err(Error(way::refusal_text(at, st)));
  return Ok();
}

Status check_way_to(const fs::path& path) {
  way::Walk walk(path);
  int rc = walk.to_last();
  struct stat st {};
  // The name itself, unless it is the user's own link, is the caller's to judge.
  if (rc == 0 && stat_at(walk, st) && S_ISLNK(st.st_mode) && st.st_uid == ::geteuid()) rc = walk.through_own_links();
  if (rc == 0 || rc == ENOENT || rc == ENOTDIR) return Ok();
  if (rc == way::REFUSED) return Err(Error(walk.refusal));
  return Err(Error::os(rc).context(path.string()));
}

Standing standing_at(const fs::path& path) {
  auto walk = walk_to(path);
  return walk ? standing_in(*walk) : Standing{};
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

std::string what_stands_at(const fs::path& path) { return what_of(standing_at(path)); }

std::vector<SetAsideNote> take_set_aside_notes() {
  std::lock_guard lock(SET_ASIDE_MUTEX);
  return std::exchange(SET_ASIDE_NOTES, {});
}

void on_set_aside(std::function<void()> listener) {
  std::lock_guard lock(SET_ASIDE_MUTEX);
  SET_ASIDE_LISTENER = std::move(listener);
}

Result<fs::path> set_aside(const fs::path& path) {
  const way::Walk walk = TRY(walk_to(path));
  return set_aside_in(walk, path);
}

void way::note_held_folder_moved(const fs::path& path, const std::string& where_now) {
  // What the path shows now, as the system resolves it: the held folder is
  // not what is there.
  Standing now;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    now = standing_of(st, [&path] {
      std::error_code ec;
      return fs::read_symlink(path, ec).string();
    });
  }
  logf("orlavine",
       "{} não leva mais à pasta de dados que o Orlavine abriu ao iniciar (agora é {}); ele segue com ela (agora em "
       "{}) e nada grava no que está em {} agora",
       path.string(), what_of(now), where_now.empty() ? std::string("lugar desconhecido") : where_now, path.string());
  SetAsideNote note{path.string(), what_of(now), where_now, now};
  note.moved = true;
  tell_window(std::move(note));
}

namespace {

// open_private_file at `name` in the folder open on `folder`.
int open_private_in(int folder, const std::string& name, int flags) {
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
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

int open_private_in(const way::Walk& walk, int flags) {
  return open_private_in(walk.folder->fd.get(), walk.name, flags);
}

}  // namespace

int open_private_file(const fs::path& path, int flags) {
  way::Walk walk(path);
  if (const int rc = walk.to_last()) {
    errno = rc;
    return -1;
  }
  return open_private_in(walk, flags);
}

Result<Fd> make_own_file(const fs::path& path, int flags, std::string_view area) {
  const way::Walk walk = TRY(walk_to(path));
  Fd fd(open_private_in(walk, flags));
  if (fd.get() >= 0) return fd;
  const int error = errno;
  struct stat st {};
  // What is the user's own (their file they may not write, their folder) stays theirs.
  if ((error != ELOOP && error != ENXIO && error != EPERM && error != EACCES && error != EISDIR) ||
      !stat_at(walk, st) || (st.st_uid == ::geteuid() && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))) {
    return Err(Error::os(error));
  }
  const std::string what = what_of(standing_in(walk));
  const fs::path aside = TRY(set_aside_in(walk, path));
  logf(area, "{} era {}; agora está em {}, e um arquivo novo, só do dono, toma o lugar", path.string(), what,
       aside.string());
  fd = Fd(open_private_in(walk, flags));
  if (fd.get() < 0) return Err(Error::last_os());
  return fd;
}

Result<Fd> open_folder(const fs::path& dir) {
  way::Walk walk(dir);
  const way::Folder folder = TRY(way::reach_folder(walk));
  Fd fd(::openat(folder->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Err(Error::last_os());
  return fd;
}

Result<std::vector<std::string>> folder_names(const fs::path& dir) {
  Fd opened = TRY(open_folder(dir));
  DIR* const listing = ::fdopendir(opened.get());
  if (listing == nullptr) return Err(Error::last_os());
  (void)opened.release();  // the listing's now
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return Err(Error::os(error));
  return names;
}

Result<bool> remove_file(const fs::path& path) {
  way::Walk walk(path);
  if (const int rc = walk.to_last()) {
    if (rc == ENOENT) return false;
    return Err(way_error(walk, rc));
  }
  const int at = walk.folder->fd.get();
  if (::unlinkat(at, walk.name.c_str(), 0) == 0) return true;
  if (errno == EISDIR && ::unlinkat(at, walk.name.c_str(), AT_REMOVEDIR) == 0) return true;
  if (errno == ENOENT) return false;
  return Err(Error::last_os());
}

Status set_modified_time(const fs::path& path, std::int64_t ms) {
  const way::Walk walk = TRY(walk_to(path));
  const std::int64_t whole = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  const long part = static_cast<long>(ms - whole * 1000) * 1'000'000;
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(whole), part}};
  if (::utimensat(walk.folder->fd.get(), walk.name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return Err(Error::last_os());
  }
  return Ok();
}

Status rename_file(const fs::path& from, const fs::path& to) {
  const way::Walk source = TRY(walk_to(from));
  const way::Walk target = TRY(walk_to(to));
  if (::renameat(source.folder->fd.get(), source.name.c_str(), target.folder->fd.get(), target.name.c_str()) != 0) {
    return Err(Error::last_os());
  }
  return Ok();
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

std::atomic<WriteStepHook> WRITE_STEP_HOOK{nullptr};
std::atomic<UnflushedHook> UNFLUSHED_HOOK{nullptr};
thread_local int DEFERRED_FLUSHES = 0;
thread_local int WRITTEN_BEFORE_THE_TICK = 0;
std::atomic<FileClockHook> FILE_CLOCK_HOOK{nullptr};

// Sets the time of a file just written to the last nanosecond before the
// millisecond it shows. Never follows a link.
Status time_before_its_tick(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(Error::last_os());
  if (st.st_mtim.tv_sec <= 0) return Ok();
  const long whole_ms = st.st_mtim.tv_nsec - st.st_mtim.tv_nsec % 1'000'000;
  const timespec times[2] = {
      {0, UTIME_OMIT},
      whole_ms > 0 ? timespec{st.st_mtim.tv_sec, whole_ms - 1} : timespec{st.st_mtim.tv_sec - 1, 999'999'999}};
  if (::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return Err(Error::last_os());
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

FileSystemFlush::FileSystemFlush(const fs::path& path) : path_(path), fd_(-1) {
  if (auto opened = open_folder(path)) fd_ = std::move(*opened);
}

Status FileSystemFlush::flush() {
  // A folder the batch itself made is opened now.
  if (fd_.get() < 0) fd_ = TRY(open_folder(path_));
  if (::syncfs(fd_.get()) != 0) return Err(Error::last_os());
  if (const UnflushedHook hook = UNFLUSHED_HOOK.load()) hook({}, true);
  return Ok();
}

void set_unflushed_hook(UnflushedHook hook) { UNFLUSHED_HOOK.store(hook); }

void write_step(const fs::path& target) {
  if (const WriteStepHook hook = WRITE_STEP_HOOK.load()) hook(target);
}

void set_write_step_hook(WriteStepHook hook) { WRITE_STEP_HOOK.store(hook); }

// Where a FilePlace leads: the walk to the name, and, once it was looked at,
// what the name is.
struct FilePlace::Place {
  fs::path path;
  way::Walk walk;
  enum class Link {
    Unknown,      // not looked at yet
    None,         // no link at the name (or nothing)
    Followed,     // the user's own link, followed to `end`
    Nowhere,      // the user's own link into a folder that is not there
    NotFollowed,  // another user's link, or the user's through what is not theirs
  };
  Link link = Link::Unknown;
  std::optional<way::Walk> end;
  // A folder on the way is missing: nothing is there to read, and a write
  // makes the folders first.
  bool folders_missing = false;

  explicit Place(fs::path p, way::Walk w) : path(std::move(p)), walk(std::move(w)) {}

  void look() {
    if (link != Link::Unknown) return;
    way::Walk through = walk;
    const int rc = through.through_own_links();
    if (rc == 0 && through.followed) {
      link = Link::Followed;
      end = std::move(through);
    } else if (rc == 0 || (rc == ENOENT && !through.followed)) {
      link = Link::None;
    } else if (rc == ENOENT) {
      link = Link::Nowhere;
    } else {
      link = Link::NotFollowed;
    }
  }
};

Result<FilePlace> FilePlace::of(const fs::path& path) {
  way::Walk walk(path);
  const int rc = walk.to_last();
  if (rc != 0 && rc != ENOENT) return Err(way_error(walk, rc));
  auto place = std::make_shared<Place>(path, std::move(walk));
  place->folders_missing = rc == ENOENT;
  return FilePlace(std::move(place));
}

const fs::path& FilePlace::path() const { return place_->path; }

namespace {

constexpr int OWN_FILE_OPEN = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// Sets aside what stands at the walk's name that is not to be read, with its
// line; the name then holds nothing.
Error refuse_own_file(const way::Walk& walk, const fs::path& path, std::string_view area) {
  const std::string what = what_of(standing_in(walk));
  auto aside = set_aside_in(walk, path);
  if (!aside) return std::move(aside).error();
  logf(area, "{} era {}; agora está em {}, e não foi lido", path.string(), what, aside->string());
  return Error::os(ENOENT);
}

FileStamp stamp_of(const struct stat& st) {
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

Result<Fd> FilePlace::open(std::string_view area) const {
  Place& place = *place_;
  if (place.folders_missing) return Err(Error::os(ENOENT));
  const way::Walk& walk = place.walk;
  Fd fd(-1);
  if (place.link != Place::Link::Followed) {
    fd = Fd(way::open_at(walk, OWN_FILE_OPEN));
    if (fd.get() < 0) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR || error == EMFILE || error == ENFILE || error == ENOMEM ||
          error == EIO || error == ENAMETOOLONG) {
        return Err(Error::os(error));
      }
      struct stat st {};
      if (!stat_at(walk, st)) return Err(Error::os(errno == ENOENT ? ENOENT : error));
      // The user's own file they may not read (a mode of 000) stays theirs.
      if (is_own_regular_file(st)) return Err(Error::os(error));
      if (error == ELOOP && S_ISLNK(st.st_mode) && st.st_uid == ::geteuid()) place.look();
      if (place.link == Place::Link::Nowhere) return Err(Error::os(ENOENT));
      if (place.link != Place::Link::Followed) return Err(refuse_own_file(walk, place.path, area));
    }
  }
  if (place.link == Place::Link::Followed) {
    // A link only its maker can own: the user's own, followed through their
    // own links (the way to what it leads to the user's or root's, as
    // write_atomic writes through them) to what must be the user's too.
    fd = Fd(way::open_at(*place.end, OWN_FILE_OPEN));
    if (fd.get() < 0 && errno == ENOENT) return Err(Error::os(ENOENT));
    if (fd.get() < 0) return Err(refuse_own_file(walk, place.path, area));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(Error::last_os());
  if (is_own_regular_file(st)) return fd;
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && place.link != Place::Link::Followed) {
    struct stat at {};
    if (stat_at(walk, at) && S_ISDIR(at.st_mode)) return Err(Error::os(EISDIR));
  }
  fd.close();
  return Err(refuse_own_file(walk, place.path, area));
}

Result<StampedText> FilePlace::read(std::size_t limit, std::string_view area) const {
  const Fd fd = TRY(open(area));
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

namespace {

// write_atomic at `place`, past its first step.
using Place = FilePlace::Place;

Status write_at(Place& place, std::string_view bytes) {
  // The user's own link to a file of theirs (another disk, their dotfiles)
  // is written through, the file replaced in its own folder, as read_own_file
  // reads through it; one to a place where no file is yet gets it there, but
  // no folders are made on its way. Anything else at the name (another user's
  // link, the user's link to what is not their file) is replaced, never
  // written through.
  if (place.folders_missing) {
    // The folders are made only when the way to the file lacks them.
    if (const fs::path parent = place.path.parent_path(); !parent.empty()) TRY(create_private_dirs(parent));
    place.walk = way::Walk(place.path);
    if (const int rc = place.walk.to_last()) return Err(way_error(place.walk, rc));
    place.folders_missing = false;
  }
  place.look();
  if (place.link == Place::Link::Nowhere) return Err(Error::os(ENOENT));
  const way::Walk* target = &place.walk;
  fs::path shown = place.path;
  if (place.link == Place::Link::Followed) {
    const way::Walk& end = *place.end;
    struct stat st {};
    const bool there = stat_at(end, st);
    if (!there || is_own_regular_file(st)) {
      target = &end;
      shown = end.shown();
    }
  }
  const std::string& name = target->name;
  KeyedLocks::Guard guard(TARGET_LOCKS,
                          fmt::format("{}:{}/{}", target->folder->device, target->folder->inode, name));
  const std::string tmp = name + ".tmp";
  // The folder's descriptor for all of it, one that can be flushed when its
  // entries are to be: the file is made, renamed and made durable in the one
  // folder through the one descriptor.
  Fd readable(-1);
  std::optional<Error> unflushable;
  if (DEFERRED_FLUSHES == 0) {
    readable = Fd(::openat(target->folder->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.get() < 0) unflushable = Error::last_os();
  }
  const int at = readable.get() >= 0 ? readable.get() : target->folder->fd.get();

  // A temporary file left by a failed write (or anything else at its name) is
  // removed rather than reused: the one written is always a file made here.
  Fd fd(open_private_in(at, tmp, O_EXCL));
  if (fd.get() < 0 && errno == EEXIST) {
    if (::unlinkat(at, tmp.c_str(), 0) != 0 && errno != ENOENT) return Err(Error::last_os());
    fd = Fd(open_private_in(at, tmp, O_EXCL));
  }
  if (fd.get() < 0) return Err(Error::last_os());
  // A save that fails leaves nothing of its own in the user's folder.
  const auto given_up = [&](Error error) -> Status {
    ::unlinkat(at, tmp.c_str(), 0);
    return Err(std::move(error));
  };
  // Inside a DeferredFlush the caller flushes the file system once for many files.
  if (auto filled = fill_new_file(fd, bytes, DEFERRED_FLUSHES == 0); !filled) {
    // A write the disk could not take gives back what it had written.
    return given_up(std::move(filled).error());
  }
  write_step(place.path);
  if (WRITTEN_BEFORE_THE_TICK > 0) {
    if (auto timed = time_before_its_tick(at, tmp); !timed) return given_up(std::move(timed).error());
  }
  // In the folder the file was made in, whatever its path leads to by now.
  if (::renameat(at, tmp.c_str(), at, name.c_str()) != 0) return given_up(Error::last_os());
  if (DEFERRED_FLUSHES > 0) {
    if (const UnflushedHook hook = UNFLUSHED_HOOK.load()) hook(shown, false);
    return Ok();
  }
  // The rename too is on disk before the write counts as done: without it a
  // power cut could leave the name on the file it replaced, and that one
  // may not be on disk yet. The file is replaced all the same when the folder
  // can't be flushed: its caller must not take it for one left as it was.
  // A file system that cannot flush a folder (EINVAL) keeps its entries as it does.
  if (!unflushable && ::fsync(at) != 0 && errno != EINVAL) unflushable = Error::last_os();
  if (unflushable) {
    logf("orlavine", "{} foi gravado, mas a pasta dele não pôde ser gravada no disco: {}", shown.string(),
         unflushable->full_text());
    if (const UnflushedHook hook = UNFLUSHED_HOOK.load()) hook(shown, false);
    return Ok();
  }
  if (const UnflushedHook hook = UNFLUSHED_HOOK.load()) hook(shown, true);
  return Ok();
}

}  // namespace

Status FilePlace::write_atomic(std::string_view bytes) const {
  write_step(place_->path);
  // Said before anything is written, should the data folder's path lead
  // elsewhere now; this place is where it was read.
  way::look_at_held_folders();
  return write_at(*place_, bytes);
}

Status write_atomic(const fs::path& path, std::string_view bytes) {
  write_step(path);
  // Before the walk: a folder the user re-aimed in the data folder is
  // followed, and another user's re-aiming of the data folder said.
  way::look_at_held_folders();
  const FilePlace place = TRY(FilePlace::of(path));
  return write_at(*place.place_, bytes);
}

namespace {

// A name nobody can predict, in the manner of mkstemp.
std::string unpredictable_name(const std::string& name) {
  static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const auto now = static_cast<unsigned long>(::clock());
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>((now >> (i * 5)) ^ ::getpid());
  }
  std::string out = "." + name + ".";
  for (unsigned char byte : random) out += LETTERS[byte % (sizeof LETTERS - 1)];
  return out;
}

}  // namespace

Status replace_file_privately(const fs::path& target, std::string_view bytes, ReplaceRule rule) {
  const way::Walk walk = TRY(walk_to(target));
  const int at = walk.folder->fd.get();
  // Made exclusively (a link at the name is refused, not followed) under a
  // name nobody can predict.
  way::Walk tmp_walk = walk;
  Fd fd(-1);
  for (int tries = 0; fd.get() < 0 && tries < 100; ++tries) {
    tmp_walk.name = unpredictable_name(walk.name);
    fd = Fd(way::open_at(tmp_walk, O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (fd.get() < 0 && errno != EEXIST) return Err(Error::last_os());
  }
  if (fd.get() < 0) return Err(Error::last_os());
  const std::string& tmp = tmp_walk.name;
  const auto fail = [&](Error error) {
    ::unlinkat(at, tmp.c_str(), 0);
    return Err(std::move(error));
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail(Error::last_os());
  if (auto filled = fill_new_file(fd, bytes); !filled) return fail(std::move(filled).error());

  if (rule == ReplaceRule::OwnFileOnly) {
    struct stat st {};
    if (stat_at(walk, st)) {
      if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return fail(Error::os(EEXIST));
    } else if (errno == ENOENT) {
      // Nothing there: the name is taken only if it is still free, so
      // something planted meanwhile stays as it is.
      if (::renameat2(at, tmp.c_str(), at, walk.name.c_str(), RENAME_NOREPLACE) == 0) return Ok();
      if (errno != EINVAL) return fail(Error::last_os());
      // A file system without that kind of rename: a hard link is made only
      // where no name is.
      if (::linkat(at, tmp.c_str(), at, walk.name.c_str(), 0) != 0) return fail(Error::last_os());
      ::unlinkat(at, tmp.c_str(), 0);
      return Ok();
    } else {
      return fail(Error::last_os());
    }
  }
  if (::renameat(at, tmp.c_str(), at, walk.name.c_str()) != 0) return fail(Error::last_os());
  return Ok();
}

Status keep_aside(const fs::path& path) {
  const way::Walk walk = TRY(walk_to(path));
  const int at = walk.folder->fd.get();
  if (::renameat(at, walk.name.c_str(), at, (walk.name + ".bak").c_str()) != 0) return Err(Error::last_os());
  return Ok();
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  way::Walk walk(path);
  if (walk.to_last() != 0 || walk.through_own_links() != 0 || !walk.end_exists) return std::nullopt;
  return stamp_of(walk.end);
}

std::optional<FileStamp> file_stamp_at(int folder_fd, const char* name) {
  struct stat st {};
  if (::fstatat(folder_fd, name, &st, 0) != 0) return std::nullopt;
  return stamp_of(st);
}

Result<Fd> open_own_file(const fs::path& path, std::string_view area) {
  const FilePlace place = TRY(FilePlace::of(path));
  return place.open(area);
}

Result<StampedText> read_own_file(const fs::path& path, std::size_t limit, std::string_view area) {
  const FilePlace place = TRY(FilePlace::of(path));
  return place.read(limit, area);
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
