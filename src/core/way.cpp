#include "core/way.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

namespace orlavine {
namespace fs = std::filesystem;

namespace way {
namespace {

constexpr int MOST_LINKS = 40;
constexpr int PLACE = O_PATH | O_NOFOLLOW | O_CLOEXEC;

Folder folder_of(int fd, const struct stat& st) {
  auto folder = std::make_shared<OpenFolder>(fd);
  folder->device = st.st_dev;
  folder->inode = st.st_ino;
  return folder;
}

// Never destroyed: walks run on threads that last until the process ends.
const Folder& root_folder() {
  static const Folder* const root = [] {
    const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0) ::fstat(fd, &st);
    return new Folder(folder_of(fd, st));
  }();
  return *root;
}

// The names of a path, without the root, "." or empty ones.
std::vector<std::string> names_of(const fs::path& path) {
  std::vector<std::string> out;
  const std::string_view whole = path.native();
  for (std::size_t at = 0; at < whole.size();) {
    std::size_t end = whole.find('/', at);
    if (end == std::string_view::npos) end = whole.size();
    const std::string_view part = whole.substr(at, end - at);
    if (!part.empty() && part != ".") out.emplace_back(part);
    at = end + 1;
  }
  return out;
}

// A folder held for the run. One held inside another held folder (the data
// folder's notes) keeps the entry that stood at its name there when it was
// held: only the user can change what stands in the data folder, so another
// entry there is their own doing (a link re-aimed, a folder put back from a
// copy), and the folder it leads to is held in its place.
struct Held {
  fs::path path;
  std::vector<std::string> names;
  Folder folder;
  std::optional<std::size_t> parent;
  std::uint64_t entry_device = 0;
  std::uint64_t entry_inode = 0;
  bool told = false;  // that its path leads elsewhere now
  bool lost = false;  // held inside another, whose entry leads nowhere now
};

// The held folders, guarded by their mutex; entries are only added, or all
// cleared. Never destroyed, as the root above.
struct HeldFolders {
  std::mutex mutex;
  std::vector<Held> held;
  std::vector<Held> starts;  // start_walks_at's, looked at by nothing else
};
HeldFolders& held_folders() {
  static HeldFolders* const instance = new HeldFolders();
  return *instance;
}
std::mutex& held_mutex() { return held_folders().mutex; }
std::vector<Held>& held_list() { return held_folders().held; }
std::vector<Held>& start_list() { return held_folders().starts; }

struct Start {
  Folder folder;
  fs::path at;
  std::size_t used = 0;  // how many of the path's names it stands for
};

// Whether `prefix` is the start of the first `count` of `names`.
bool starts_with(const std::vector<std::string>& names, std::size_t count, const std::vector<std::string>& prefix) {
  return prefix.size() <= count && std::equal(prefix.begin(), prefix.end(), names.begin());
}
bool starts_with(const std::vector<std::string>& names, const std::vector<std::string>& prefix) {
  return starts_with(names, names.size(), prefix);
}

// Whether the entry at `name` in `folder` still is the one a folder was held through.
bool same_entry(const Folder& folder, const std::string& name, std::uint64_t device, std::uint64_t inode) {
  struct stat st {};
  return ::fstatat(folder->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device &&
         st.st_ino == inode;
}

// The held folder that holds the most of the first `count` of `names`, if any.
std::optional<Start> held_start(const std::vector<std::string>& names, std::size_t count) {
  std::lock_guard lock(held_mutex());
  const Held* best = nullptr;
  for (const std::vector<Held>* list : {&held_list(), &start_list()}) {
    for (const Held& held : *list) {
      if (held.lost || !starts_with(names, count, held.names)) continue;
      if (!best || held.names.size() > best->names.size()) best = &held;
    }
  }
  if (!best) return std::nullopt;
  return Start{best->folder, best->path, best->names.size()};
}

// A folder held inside another whose entry there is no longer the one it was
// held through: the folder it leads to now, held in its place. When the way
// to it does not hold now, the old one is let go of, so that paths in it are
// walked from the parent and meet what stops them.
void follow_the_users_change(std::size_t index) {
  std::unique_lock lock(held_mutex());
  const Held mine = held_list()[index];
  const Held parent = held_list()[*mine.parent];
  lock.unlock();
  const std::string& name = mine.names.back();
  if (!mine.lost && same_entry(parent.folder, name, mine.entry_device, mine.entry_inode)) return;
  Walk anew(parent.folder, parent.path, {name});
  auto reached = reach_folder(anew);
  lock.lock();
  if (index >= held_list().size() || held_list()[index].path != mine.path) return;
  held_list()[index].lost = !reached;
  if (reached) {
    held_list()[index].folder = *reached;
    held_list()[index].entry_device = anew.entry_device;
    held_list()[index].entry_inode = anew.entry_inode;
  }
}

// Where the held folder is now, as the system names it.
std::string where_now(const Folder& folder) {
  std::error_code ec;
  const fs::path now = fs::read_symlink("/proc/self/fd/" + std::to_string(folder->fd.get()), ec);
  return ec ? std::string() : now.string();
}

}  // namespace

bool trusted(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

std::string refusal_text(const fs::path& at, const struct stat& st) {
  const char* kind = S_ISLNK(st.st_mode) ? "um link simbólico" : S_ISDIR(st.st_mode) ? "uma pasta" : "um arquivo";
  return fmt::format("{} é {} de outro usuário (uid {})", at.string(), kind, st.st_uid);
}

Walk::Walk(const fs::path& path) {
  std::error_code ec;
  const fs::path whole = path.is_absolute() ? path : fs::absolute(path, ec);
  const std::vector<std::string> names = names_of(whole);
  Start start{root_folder(), fs::path("/"), 0};
  // Only the names before a ".." are the held folder's names.
  const auto dots = std::find(names.begin(), names.end(), "..");
  if (auto held = held_start(names, static_cast<std::size_t>(dots - names.begin()))) start = std::move(*held);
  folder = std::move(start.folder);
  at_ = start.at.native();
  if (start.used == names.size()) {
    name = ".";
  } else {
    rest_.assign(names.rbegin(), names.rend() - static_cast<std::ptrdiff_t>(start.used));
  }
}

Walk::Walk(Folder start, fs::path at, const std::vector<std::string>& names)
    : folder(std::move(start)), at_(at.native()), rest_(names.rbegin(), names.rend()) {
  if (rest_.empty()) name = ".";
}

Walk::Walk(const Walk& other)
    : folder(other.folder),
      name(other.name),
      refusal(other.refusal),
      followed(other.followed),
      end_exists(other.end_exists),
      end(other.end),
      entry_device(other.entry_device),
      entry_inode(other.entry_inode),
      at_(other.at_),
      rest_(other.rest_),
      passing_(other.passing_ >= 0 ? ::fcntl(other.passing_, F_DUPFD_CLOEXEC, 0) : -1),
      passing_stat_(other.passing_stat_),
      links_(other.links_) {}

Walk& Walk::operator=(const Walk& other) {
  if (this == &other) return *this;
  Walk copy(other);
  if (passing_ >= 0) ::close(passing_);
  folder = std::move(copy.folder);
  name = std::move(copy.name);
  refusal = std::move(copy.refusal);
  followed = copy.followed;
  end_exists = copy.end_exists;
  end = copy.end;
  entry_device = copy.entry_device;
  entry_inode = copy.entry_inode;
  at_ = std::move(copy.at_);
  rest_ = std::move(copy.rest_);
  passing_ = std::exchange(copy.passing_, -1);
  passing_stat_ = copy.passing_stat_;
  links_ = copy.links_;
  return *this;
}

fs::path Walk::shown() const {
  if (name == ".") return at_;
  return fs::path(at_) / name;
}

int Walk::settle(int rc) {
  if (passing_ >= 0) {
    folder = folder_of(passing_, passing_stat_);
    passing_ = -1;
  }
  return rc;
}

int Walk::to_last() {
  while (!rest_.empty()) {
    std::string part = std::move(rest_.back());
    rest_.pop_back();
    if (rest_.empty()) {
      name = std::move(part);
      return settle(0);
    }
    if (const int rc = step(part)) return settle(rc);
  }
  return settle(0);
}

namespace {

// `at` with `part` after it, as a path names a folder in a folder.
std::string joined(const std::string& at, const std::string& part) {
  if (part == "..") return fs::path(at).parent_path().native();
  std::string out = at;
  if (out.empty() || out.back() != '/') out += '/';
  out += part;
  return out;
}

}  // namespace

int Walk::step(const std::string& part) {
  if (part == ".") return 0;
  Fd entry(::openat(here(), part.c_str(), PLACE));
  if (entry.get() < 0) return errno;
  struct stat st {};
  if (::fstat(entry.get(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return enter_link(entry.get(), st, joined(at_, part));
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (!trusted(st)) {
    refusal = refusal_text(joined(at_, part), st);
    return REFUSED;
  }
  if (passing_ >= 0) ::close(passing_);
  passing_ = entry.release();
  passing_stat_ = st;
  if (part == "..") {
    at_ = joined(at_, part);
  } else {
    if (at_.empty() || at_.back() != '/') at_ += '/';
    at_ += part;
  }
  return 0;
}

// Puts the names of the target of the link open on `link_fd` (read from
// that very link) in front of what is left of the way, which then goes on
// from the link's folder, or from `/` for an absolute target.
int Walk::enter_link(int link_fd, const struct stat& st, const std::string& at) {
  if (!trusted(st)) {
    refusal = refusal_text(at, st);
    return REFUSED;
  }
  if (++links_ > MOST_LINKS) return ELOOP;
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(link_fd, "", target, sizeof target);
  if (n < 0) return errno;
  if (n == 0 || static_cast<std::size_t>(n) == sizeof target) return ENOENT;
  const fs::path to(std::string(target, static_cast<std::size_t>(n)));
  if (to.is_absolute()) {
    if (passing_ >= 0) ::close(passing_);
    passing_ = -1;
    folder = root_folder();
    at_ = "/";
  }
  std::vector<std::string> names = names_of(to);
  if (names.empty()) names.push_back(".");  // "/" or ".": the folder itself
  rest_.insert(rest_.end(), names.rbegin(), names.rend());
  return 0;
}

int Walk::through_own_links() {
  for (bool first = true;; first = false) {
    struct stat st {};
    end_exists = false;
    if (::fstatat(folder->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return first || errno != ENOENT ? errno : 0;
    }
    if (first) {
      entry_device = st.st_dev;
      entry_inode = st.st_ino;
    }
    if (S_ISLNK(st.st_mode)) {
      // The link itself, open: its owner and its target are that very link's.
      Fd link(::openat(folder->fd.get(), name.c_str(), PLACE));
      if (link.get() < 0 || ::fstat(link.get(), &st) != 0) return errno;
      if (S_ISLNK(st.st_mode)) {
        if (first && st.st_uid != ::geteuid()) {
          refusal = refusal_text(shown(), st);
          return REFUSED;
        }
        if (first) {
          entry_device = st.st_dev;
          entry_inode = st.st_ino;
        }
        if (const int rc = enter_link(link.get(), st, shown().native())) return rc;
        followed = true;
        if (const int rc = to_last()) return rc;
        continue;
      }
    }
    end = st;
    end_exists = true;
    return 0;
  }
}

int open_at(const Walk& walk, int flags, mode_t mode) {
  return ::openat(walk.folder->fd.get(), walk.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

Result<Folder> reach_folder(Walk& walk) {
  int rc = walk.to_last();
  if (rc == 0) rc = walk.through_own_links();
  if (rc == REFUSED) return Err(Error(walk.refusal));
  if (rc != 0) return Err(Error::os(rc));
  const int fd = open_at(walk, O_PATH | O_DIRECTORY);
  if (fd < 0) return Err(Error::os(errno == ELOOP ? ENOTDIR : errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return Err(Error::os(EPERM));
  }
  return folder_of(fd, st);
}

void look_at_held_folders() {
  std::vector<Held> held;
  std::vector<std::size_t> inside;
  {
    std::lock_guard lock(held_mutex());
    for (std::size_t i = 0; i < held_list().size(); ++i) {
      if (!held_list()[i].parent) held.push_back(held_list()[i]);
      if (held_list()[i].parent) inside.push_back(i);
    }
  }
  for (const std::size_t index : inside) follow_the_users_change(index);
  for (const Held& h : held) {
    struct stat st {};
    const bool same = ::stat(h.path.c_str(), &st) == 0 && st.st_dev == h.folder->device &&
                      st.st_ino == h.folder->inode;
    bool tell = false;
    {
      std::lock_guard lock(held_mutex());
      for (Held& now : held_list()) {
        if (now.path != h.path) continue;
        tell = !same && !now.told;
        now.told = !same;
      }
    }
    // Once per change: told again only after its path led to it once more.
    if (tell) note_held_folder_moved(h.path, where_now(h.folder));
  }
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> held_folder_id(const fs::path& dir) {
  const std::vector<std::string> names = names_of(dir.is_absolute() ? dir : fs::absolute(dir));
  std::lock_guard lock(held_mutex());
  for (const Held& held : held_list()) {
    if (!held.lost && held.names == names) return std::pair(held.folder->device, held.folder->inode);
  }
  return std::nullopt;
}

}  // namespace way

Status hold_folder(const fs::path& dir) {
  const fs::path path = (dir.is_absolute() ? dir : fs::absolute(dir)).lexically_normal();
  const std::vector<std::string> names = way::names_of(path);
  {
    std::lock_guard lock(way::held_mutex());
    for (const way::Held& held : way::held_list()) {
      if (held.names == names) return Ok();
    }
  }
  way::Walk walk(path);
  const way::Folder folder = TRY(way::reach_folder(walk));
  std::lock_guard lock(way::held_mutex());
  way::Held held;
  held.path = path;
  held.names = names;
  held.folder = folder;
  // One in a folder held already is kept with the entry it was reached through there.
  for (std::size_t i = 0; i < way::held_list().size(); ++i) {
    const way::Held& outer = way::held_list()[i];
    if (!outer.parent && outer.names.size() + 1 == names.size() && way::starts_with(names, outer.names)) {
      held.parent = i;
      held.entry_device = walk.entry_device;
      held.entry_inode = walk.entry_inode;
    }
  }
  way::held_list().push_back(std::move(held));
  return Ok();
}

void let_go_of_held_folders() {
  std::lock_guard lock(way::held_mutex());
  way::held_list().clear();
}

void start_walks_at(const fs::path& dir) {
  const fs::path path = (dir.is_absolute() ? dir : fs::absolute(dir)).lexically_normal();
  way::Walk walk(path);
  auto folder = way::reach_folder(walk);
  if (!folder) return;
  way::Held start;
  start.path = path;
  start.names = way::names_of(path);
  start.folder = *folder;
  std::lock_guard lock(way::held_mutex());
  way::start_list().push_back(std::move(start));
}

void stop_walks_at(const fs::path& dir) {
  const std::vector<std::string> names =
      way::names_of((dir.is_absolute() ? dir : fs::absolute(dir)).lexically_normal());
  std::lock_guard lock(way::held_mutex());
  std::erase_if(way::start_list(), [&names](const way::Held& start) { return start.names == names; });
}

}  // namespace orlavine
