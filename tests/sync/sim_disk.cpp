// The simulation's disk (see sim_disk.h): the C library's file functions,
// defined in the test program so that every call reaches them first, and
// the model of what is on disk under the simulation's roots.
//
// Each definition passes the call on to the one it replaces: a sanitizer's
// interceptor when the program has one (its runtime's own definitions are
// weak, so these win, and it still sees the calls), else the C library's
// (dlsym RTLD_NEXT).
#include "sync/sim_disk.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using orlavine::sync::testing::DiskLoss;

extern "C" {
// The sanitizers' interceptors, where the program has them.
int __interceptor_open(const char*, int, ...) __attribute__((weak));
int __interceptor_open64(const char*, int, ...) __attribute__((weak));
int __interceptor_openat(int, const char*, int, ...) __attribute__((weak));
int __interceptor_openat64(int, const char*, int, ...) __attribute__((weak));
int __interceptor_creat(const char*, mode_t) __attribute__((weak));
int __interceptor_creat64(const char*, mode_t) __attribute__((weak));
ssize_t __interceptor_write(int, const void*, size_t) __attribute__((weak));
ssize_t __interceptor_pwrite(int, const void*, size_t, off_t) __attribute__((weak));
ssize_t __interceptor_pwrite64(int, const void*, size_t, off64_t) __attribute__((weak));
int __interceptor_close(int) __attribute__((weak));
int __interceptor_fsync(int) __attribute__((weak));
int __interceptor_fdatasync(int) __attribute__((weak));
int __interceptor_sync_file_range(int, off64_t, off64_t, unsigned int) __attribute__((weak));
int __interceptor_syncfs(int) __attribute__((weak));
void __interceptor_sync() __attribute__((weak));
int __interceptor_rename(const char*, const char*) __attribute__((weak));
int __interceptor_renameat(int, const char*, int, const char*) __attribute__((weak));
int __interceptor_renameat2(int, const char*, int, const char*, unsigned int) __attribute__((weak));
int __interceptor_unlink(const char*) __attribute__((weak));
int __interceptor_unlinkat(int, const char*, int) __attribute__((weak));
int __interceptor_remove(const char*) __attribute__((weak));
int __interceptor_rmdir(const char*) __attribute__((weak));
int __interceptor_link(const char*, const char*) __attribute__((weak));
int __interceptor_linkat(int, const char*, int, const char*, int) __attribute__((weak));
int __interceptor_symlink(const char*, const char*) __attribute__((weak));
int __interceptor_symlinkat(const char*, int, const char*) __attribute__((weak));
int __interceptor_mkdir(const char*, mode_t) __attribute__((weak));
int __interceptor_mkdirat(int, const char*, mode_t) __attribute__((weak));
int __interceptor_truncate(const char*, off_t) __attribute__((weak));
int __interceptor_ftruncate(int, off_t) __attribute__((weak));
int __interceptor_utimensat(int, const char*, const struct timespec*, int) __attribute__((weak));
int __interceptor_futimens(int, const struct timespec*) __attribute__((weak));
}

namespace {

// The function a definition here replaces, found once.
template <typename F>
F next_of(const char* name, F interceptor) {
  if (interceptor != nullptr) return interceptor;
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

#define REAL(name)                                                                                      \
  ([]() {                                                                                               \
    static const auto fn = next_of<decltype(&__interceptor_##name)>(#name, &__interceptor_##name);     \
    return fn;                                                                                          \
  }())

// Set while a SimDisk lives: until then every call only passes through.
std::atomic<bool> ACTIVE{false};
// The play's own calls, and the model's, pass untouched.
thread_local int OWN = 0;

struct OwnScope {
  OwnScope() { ++OWN; }
  ~OwnScope() { --OWN; }
  OwnScope(const OwnScope&) = delete;
  OwnScope& operator=(const OwnScope&) = delete;
};

// Descriptors opened on a path under a root, for write() and close() to
// tell at once.
constexpr int MOST_FDS = 1 << 16;
std::atomic<std::uint8_t> FD_TRACKED[MOST_FDS];

bool fd_tracked(int fd) { return fd >= 0 && fd < MOST_FDS && FD_TRACKED[fd].load(std::memory_order_relaxed) != 0; }

std::string read_open(int fd) {
  std::string out;
  if (fd < 0) return out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  REAL(close)(fd);
  return out;
}

std::string read_whole(const char* path) { return read_open(REAL(open)(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW)); }

// What the file open on `fd` holds, whatever it was opened for.
std::string read_fd(int fd) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return read_open(REAL(open)(proc.c_str(), O_RDONLY | O_CLOEXEC));
}

void remove_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    REAL(unlink)(path.c_str());
    return;
  }
  if (DIR* dir = ::opendir(path.c_str())) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) remove_tree(path + "/" + name);
  }
  REAL(rmdir)(path.c_str());
}

// Regular files under `path`, by path (so a draw goes the same way at every
// play), with their inode.
void walk(const std::string& path, std::vector<std::pair<std::string, ino_t>>& out) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string child = path + "/" + name;
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(child, out);
    } else if (S_ISREG(st.st_mode)) {
      out.emplace_back(child, st.st_ino);
    }
  }
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A folder entry made or changed, not on disk until its folder is flushed.
struct Op {
  enum class Kind { Create, Unlink, Rename, MakeDir } kind;
  std::string from;  // the entry (for a rename, its old name)
  std::string to;    // a rename's new name
  ino_t ino = 0;
  std::string shadow;  // a link to the file an unlink removed or a rename replaced
  std::uint64_t seq = 0;
  bool touches(const std::string& dir) const {
    return parent_of(from) == dir || (kind == Kind::Rename && parent_of(to) == dir);
  }
};

// A file's bytes as far as they are on disk.
struct Node {
  std::string durable;
  bool dirty = false;
};

struct Root {
  std::string path;
  std::map<ino_t, Node> nodes;  // files met since the last flush of everything
  std::vector<Op> ops;          // entries not on disk, oldest first
};

struct FdInfo {
  std::size_t root = 0;
  ino_t ino = 0;
  bool dir = false;
  std::string path;
};

struct Model {
  std::vector<Root> roots;
  std::string shadows;
  std::uint64_t seq = 0;
  std::map<int, FdInfo> fds;
  bool armed = false;
  std::size_t armed_root = 0;
  std::size_t at = 0;
  std::size_t calls = 0;
  bool dead = false;
  std::size_t dead_root = 0;
  std::string death_path;
  bool fire = false;
  std::function<void()> on_death;

  std::optional<std::size_t> root_of(const std::string& path) const {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      const std::string& root = roots[i].path;
      if (path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
          (path.size() == root.size() || path[root.size()] == '/')) {
        return i;
      }
    }
    return std::nullopt;
  }

  // Whether the call may be made: false once the root's process is dead,
  // and at the call that ends it.
  bool enter(std::size_t root, const std::string& path) {
    if (dead && dead_root == root) return false;
    if (armed && armed_root == root) {
      ++calls;
      if (at > 0 && calls == at) {
        dead = true;
        dead_root = root;
        death_path = path;
        fire = true;
        return false;
      }
    }
    return true;
  }

  std::string resolve(int dirfd, const char* name) const {
    std::string base;
    if (name != nullptr && name[0] == '/') return fs::path(name).lexically_normal().string();
    if (dirfd == AT_FDCWD) {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
      base = cwd;
    } else if (const auto it = fds.find(dirfd); it != fds.end()) {
      base = it->second.path;
    } else {
      char target[4096];
      const std::string proc = "/proc/self/fd/" + std::to_string(dirfd);
      const ssize_t n = ::readlink(proc.c_str(), target, sizeof target - 1);
      if (n <= 0) return {};
      base.assign(target, static_cast<std::size_t>(n));
    }
    if (name == nullptr || name[0] == 0) return base;
    std::string joined = (fs::path(base) / name).lexically_normal().string();
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    return joined;
  }

  // The file at `path` as it is now counts as on disk, if not met before.
  void know(std::size_t root, ino_t ino, const std::string& path) {
    auto& nodes = roots[root].nodes;
    if (nodes.contains(ino)) return;
    nodes[ino] = Node{read_whole(path.c_str()), false};
  }

  void know_fd(const FdInfo& info, int fd) {
    auto& nodes = roots[info.root].nodes;
    if (nodes.contains(info.ino)) return;
    nodes[info.ino] = Node{read_fd(fd), false};
  }

  std::string shadow_of(const std::string& path) {
    const std::string shadow = shadows + "/" + std::to_string(++seq);
    if (REAL(link)(path.c_str(), shadow.c_str()) != 0) return {};
    return shadow;
  }

  void record(std::size_t root, Op op) {
    op.seq = ++seq;
    roots[root].ops.push_back(std::move(op));
  }

  static void release(Op& op) {
    if (!op.shadow.empty()) REAL(unlink)(op.shadow.c_str());
    op.shadow.clear();
  }

  // A folder flushed: its entries are on disk.
  void folder_on_disk(std::size_t root, const std::string& dir) {
    auto& ops = roots[root].ops;
    for (Op& op : ops) {
      if (op.touches(dir)) release(op);
    }
    std::erase_if(ops, [&](const Op& op) { return op.touches(dir); });
  }

  // Everything under the root is on disk as it stands.
  void all_on_disk(std::size_t root) {
    for (Op& op : roots[root].ops) release(op);
    roots[root].ops.clear();
    roots[root].nodes.clear();
  }

  DiskLoss cut(std::size_t root, std::uint64_t draw, bool everything);
};

Model* MODEL = nullptr;  // guarded by MUTEX
std::mutex MUTEX;

// Ends the caller's call as failed (the process is dead), telling the play
// first when it died at this one.
int failed(std::unique_lock<std::mutex>& lock) {
  std::function<void()> tell;
  if (MODEL->fire) {
    MODEL->fire = false;
    tell = MODEL->on_death;
  }
  lock.unlock();
  if (tell) tell();
  errno = EIO;
  return -1;
}

// ORLAVINE_SIM_TRACE: each power cut's entries undone or kept, and each
// file's bytes as the cut leaves them, on standard error.
bool tracing() { return std::getenv("ORLAVINE_SIM_TRACE") != nullptr; }

const char* kind_name(Op::Kind kind) {
  switch (kind) {
    case Op::Kind::Create:
      return "made";
    case Op::Kind::Unlink:
      return "removed";
    case Op::Kind::Rename:
      return "renamed";
    case Op::Kind::MakeDir:
      return "folder made";
  }
  return "";
}

DiskLoss Model::cut(std::size_t root, std::uint64_t draw, bool everything) {
  DiskLoss loss;
  Root& r = roots[root];
  const auto here = [&](const std::string& path) { return path.substr(std::min(path.size(), r.path.size())); };
  std::mt19937_64 random(draw);
  // Each folder keeps its entries up to a point: all, none or some.
  std::map<std::string, std::vector<std::size_t>> by_dir;
  for (std::size_t i = 0; i < r.ops.size(); ++i) {
    by_dir[parent_of(r.ops[i].from)].push_back(i);
    if (r.ops[i].kind == Op::Kind::Rename && parent_of(r.ops[i].to) != parent_of(r.ops[i].from)) {
      by_dir[parent_of(r.ops[i].to)].push_back(i);
    }
  }
  std::vector<bool> undone(r.ops.size(), false);
  std::map<std::string, std::size_t> kept;
  for (const auto& [dir, ops] : by_dir) {
    const std::uint64_t roll = random() % 10;
    const std::size_t n = ops.size();
    kept[dir] = everything ? 0 : roll < 3 ? n : roll < 6 ? 0 : static_cast<std::size_t>(random() % (n + 1));
  }
  // An entry undone in one folder undoes what came after it there; a rename
  // between two folders goes or stays in both.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& [dir, ops] : by_dir) {
      for (std::size_t k = 0; k < ops.size(); ++k) {
        if (k >= kept[dir] && !undone[ops[k]]) {
          undone[ops[k]] = true;
          changed = true;
        }
        if (undone[ops[k]] && k < kept[dir]) {
          kept[dir] = k;
          changed = true;
        }
      }
    }
  }
  if (tracing()) {
    for (std::size_t i = 0; i < r.ops.size(); ++i) {
      const Op& op = r.ops[i];
      std::fprintf(stderr, "     cut: %s %s %s%s\n", undone[i] ? "UNDONE" : "kept", kind_name(op.kind), here(op.from).c_str(),
                   op.kind == Op::Kind::Rename ? (" -> " + here(op.to)).c_str() : "");
    }
  }
  for (std::size_t i = r.ops.size(); i-- > 0;) {
    if (!undone[i]) continue;
    const Op& op = r.ops[i];
    struct stat st {};
    switch (op.kind) {
      case Op::Kind::Create:
        if (::lstat(op.from.c_str(), &st) == 0 && st.st_ino == op.ino) REAL(unlink)(op.from.c_str());
        break;
      case Op::Kind::Unlink:
        if (!op.shadow.empty() && REAL(link)(op.shadow.c_str(), op.from.c_str()) == 0) ++loss.unlinks;
        break;
      case Op::Kind::Rename:
        if (::lstat(op.to.c_str(), &st) == 0 && st.st_ino == op.ino) {
          REAL(rename)(op.to.c_str(), op.from.c_str());
          if (!op.shadow.empty()) REAL(link)(op.shadow.c_str(), op.to.c_str());
          ++loss.renames;
        }
        break;
      case Op::Kind::MakeDir:
        remove_tree(op.from);
        break;
    }
  }
  for (Op& op : r.ops) release(op);
  r.ops.clear();
  // Each file whose bytes were not on disk: whole, empty, cut short, cut
  // short and padded with zeros (the size reached the disk, the bytes did
  // not), or as it last was on disk. What was appended to bytes on disk
  // keeps those bytes, and some of what came after them.
  std::vector<std::pair<std::string, ino_t>> files;
  walk(r.path, files);
  std::set<ino_t> seen;
  for (const auto& [path, ino] : files) {
    const auto node = r.nodes.find(ino);
    if (node == r.nodes.end() || !node->second.dirty || !seen.insert(ino).second) continue;
    const std::string now = read_whole(path.c_str());
    const std::string& durable = node->second.durable;
    if (now == durable) continue;
    const bool appended = now.size() > durable.size() && now.compare(0, durable.size(), durable) == 0;
    const std::size_t least = appended ? durable.size() : 0;
    const auto some = [&] {
      return now.size() > least ? least + static_cast<std::size_t>(random() % (now.size() - least)) : least;
    };
    std::string left;
    switch (everything ? 2 : random() % 8) {
      case 0:
      case 1:
        continue;
      case 2:
      case 3:
        left = durable;
        break;
      case 4:
      case 5:
        left = now.substr(0, least);
        break;
      case 6:
        left = now.substr(0, some());
        break;
      default:
        left = now.substr(0, some());
        left.resize(now.size(), '\0');
        break;
    }
    if (left == now) continue;
    if (tracing()) {
      std::fprintf(stderr, "     cut: %s keeps %zu of %zu bytes%s\n", here(path).c_str(), left.size(), now.size(),
                   left == node->second.durable ? " (as last on disk)" : "");
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const int fd = REAL(open)(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    for (std::string_view rest = left; !rest.empty();) {
      const ssize_t n = REAL(write)(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    REAL(close)(fd);
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    REAL(utimensat)(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    ++loss.files;
  }
  r.nodes.clear();
  return loss;
}

// The common frame of a call on a path: its root, if any; the lock is held
// while the model and the call are worked on.
struct Call {
  std::unique_lock<std::mutex> lock{MUTEX, std::defer_lock};
  std::optional<std::size_t> root;
  std::string path;
};

bool begin(Call& call, int dirfd, const char* name) {
  if (!ACTIVE.load(std::memory_order_acquire) || OWN > 0) return false;
  call.lock.lock();
  if (MODEL == nullptr) {
    call.lock.unlock();
    return false;
  }
  call.path = MODEL->resolve(dirfd, name);
  call.root = MODEL->root_of(call.path);
  if (!call.root) {
    call.lock.unlock();
    return false;
  }
  return true;
}

// A call on a descriptor opened under a root.
// A descriptor opened where this file's open() did not hear it (before the
// disk started, say, as a folder held for the whole run is, or by opendir)
// is looked up by what it names, when `look_up` asks for that: a flush on
// it must count as much as one on a descriptor opened here.
bool begin_fd(Call& call, int fd, FdInfo& info, bool look_up = false) {
  if (!ACTIVE.load(std::memory_order_acquire) || OWN > 0) return false;
  if (!fd_tracked(fd)) {
    if (!look_up || fd < 0 || fd >= MOST_FDS) return false;
    char target[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), target, sizeof target - 1);
    struct stat st {};
    if (n <= 0 || target[0] != '/' || ::fstat(fd, &st) != 0) return false;
    const std::string path(target, static_cast<std::size_t>(n));
    std::lock_guard lock(MUTEX);
    if (MODEL == nullptr) return false;
    const auto root = MODEL->root_of(path);
    if (!root) return false;
    MODEL->fds[fd] = FdInfo{*root, st.st_ino, S_ISDIR(st.st_mode), path};
    FD_TRACKED[fd].store(1, std::memory_order_relaxed);
  }
  call.lock.lock();
  if (MODEL == nullptr) {
    call.lock.unlock();
    return false;
  }
  const auto it = MODEL->fds.find(fd);
  // A descriptor closed where this file's close() did not hear it (a
  // directory stream's) and its number taken again is no longer the one known.
  struct stat st {};
  if (it != MODEL->fds.end() && (::fstat(fd, &st) != 0 || st.st_ino != it->second.ino)) {
    FD_TRACKED[fd].store(0, std::memory_order_relaxed);
    MODEL->fds.erase(it);
    call.lock.unlock();
    return false;
  }
  if (it == MODEL->fds.end()) {
    call.lock.unlock();
    return false;
  }
  info = it->second;
  call.root = info.root;
  call.path = info.path;
  return true;
}

template <typename Open>
int opened(int dirfd, const char* name, int flags, Open&& open_it) {
  Call call;
  if (!begin(call, dirfd, name)) return open_it();
  const OwnScope own;
  Model& m = *MODEL;
  const std::size_t root = *call.root;
  const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
  if (writes && !m.enter(root, call.path)) return failed(call.lock);
  struct stat before {};
  const bool existed = ((flags & O_NOFOLLOW) != 0 ? ::lstat(call.path.c_str(), &before)
                                                   : ::stat(call.path.c_str(), &before)) == 0;
  if (writes && existed && S_ISREG(before.st_mode)) m.know(root, before.st_ino, call.path);
  const int fd = open_it();
  if (fd < 0) return fd;
  const int error = errno;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    m.fds[fd] = FdInfo{root, st.st_ino, S_ISDIR(st.st_mode), call.path};
    if (fd < MOST_FDS) FD_TRACKED[fd].store(1, std::memory_order_relaxed);
    if (writes && !existed) {
      m.roots[root].nodes[st.st_ino] = Node{};
      m.record(root, Op{Op::Kind::Create, call.path, {}, st.st_ino, {}, 0});
    } else if (writes && existed && (flags & O_TRUNC) != 0 && before.st_size > 0) {
      m.roots[root].nodes[st.st_ino].dirty = true;
    }
  }
  errno = error;
  return fd;
}

mode_t mode_arg(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return static_cast<mode_t>(va_arg(args, int));
  return 0;
}

template <typename Write>
ssize_t written(int fd, Write&& write_it) {
  Call call;
  FdInfo info;
  if (!begin_fd(call, fd, info)) return write_it();
  const OwnScope own;
  if (!MODEL->enter(info.root, info.path)) return failed(call.lock);
  if (!info.dir) {
    MODEL->know_fd(info, fd);
    MODEL->roots[info.root].nodes[info.ino].dirty = true;
  }
  return write_it();
}

// A flush of a file's bytes (file) or of a folder's entries (folder); the
// disk itself is not waited for: the model is the simulation's disk.
int flushed(int fd, bool whole_file_system, int (*pass)(int)) {
  Call call;
  FdInfo info;
  if (!begin_fd(call, fd, info, true)) return pass(fd);
  const OwnScope own;
  Model& m = *MODEL;
  if (!m.enter(info.root, info.path)) return failed(call.lock);
  if (whole_file_system) {
    m.all_on_disk(info.root);
  } else if (info.dir) {
    m.folder_on_disk(info.root, info.path);
  } else {
    m.roots[info.root].nodes[info.ino] = Node{read_fd(fd), false};
  }
  return 0;
}

template <typename Rename>
int renamed(int olddirfd, const char* oldname, int newdirfd, const char* newname, unsigned flags, Rename&& rename_it) {
  Call call;
  if (!begin(call, olddirfd, oldname)) return rename_it();
  const OwnScope own;
  Model& m = *MODEL;
  const std::string from = call.path;
  const std::string to = m.resolve(newdirfd, newname);
  const std::size_t root = *call.root;
  if (m.root_of(to) != root) return rename_it();
  if (!m.enter(root, from)) return failed(call.lock);
  struct stat moved {}, replaced {};
  if (::lstat(from.c_str(), &moved) != 0 || (flags & RENAME_EXCHANGE) != 0) return rename_it();
  const bool replacing = (flags & RENAME_NOREPLACE) == 0 && ::lstat(to.c_str(), &replaced) == 0;
  if (replacing && replaced.st_ino == moved.st_ino) return rename_it();
  std::string shadow;
  if (replacing && !S_ISDIR(replaced.st_mode)) {
    if (S_ISREG(replaced.st_mode)) m.know(root, replaced.st_ino, to);
    shadow = m.shadow_of(to);
  }
  const int rc = rename_it();
  const int error = errno;
  if (rc == 0) {
    m.record(root, Op{Op::Kind::Rename, from, to, moved.st_ino, shadow, 0});
  } else if (!shadow.empty()) {
    REAL(unlink)(shadow.c_str());
  }
  errno = error;
  return rc;
}

// unlink, unlinkat, remove, rmdir: a folder's removal is not taken back.
template <typename Remove>
int removed(int dirfd, const char* name, Remove&& remove_it) {
  Call call;
  if (!begin(call, dirfd, name)) return remove_it();
  const OwnScope own;
  Model& m = *MODEL;
  const std::size_t root = *call.root;
  if (!m.enter(root, call.path)) return failed(call.lock);
  struct stat st {};
  if (::lstat(call.path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return remove_it();
  if (S_ISREG(st.st_mode)) m.know(root, st.st_ino, call.path);
  const std::string shadow = m.shadow_of(call.path);
  const int rc = remove_it();
  const int error = errno;
  if (rc == 0) {
    m.record(root, Op{Op::Kind::Unlink, call.path, {}, st.st_ino, shadow, 0});
  } else if (!shadow.empty()) {
    REAL(unlink)(shadow.c_str());
  }
  errno = error;
  return rc;
}

// link, symlink, mkdir: a new entry at `name`.
template <typename Make>
int made(int dirfd, const char* name, bool folder, Make&& make_it) {
  Call call;
  if (!begin(call, dirfd, name)) return make_it();
  const OwnScope own;
  Model& m = *MODEL;
  const std::size_t root = *call.root;
  if (!m.enter(root, call.path)) return failed(call.lock);
  const int rc = make_it();
  const int error = errno;
  struct stat st {};
  if (rc == 0 && ::lstat(call.path.c_str(), &st) == 0) {
    m.record(root, Op{folder ? Op::Kind::MakeDir : Op::Kind::Create, call.path, {}, st.st_ino, {}, 0});
  }
  errno = error;
  return rc;
}

// truncate, utimensat: a call the process may end at; a cut file's bytes
// are not on disk.
template <typename Change>
int changed(int dirfd, const char* name, bool bytes, Change&& change_it) {
  Call call;
  if (!begin(call, dirfd, name)) return change_it();
  const OwnScope own;
  Model& m = *MODEL;
  const std::size_t root = *call.root;
  if (!m.enter(root, call.path)) return failed(call.lock);
  struct stat st {};
  if (bytes && ::stat(call.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    m.know(root, st.st_ino, call.path);
    m.roots[root].nodes[st.st_ino].dirty = true;
  }
  return change_it();
}

template <typename Change>
int changed_fd(int fd, bool bytes, Change&& change_it) {
  Call call;
  FdInfo info;
  if (!begin_fd(call, fd, info)) return change_it();
  const OwnScope own;
  if (!MODEL->enter(info.root, info.path)) return failed(call.lock);
  if (bytes && !info.dir) {
    MODEL->know_fd(info, fd);
    MODEL->roots[info.root].nodes[info.ino].dirty = true;
  }
  return change_it();
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_arg(flags, args);
  va_end(args);
  return opened(AT_FDCWD, path, flags, [&] { return REAL(open)(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_arg(flags, args);
  va_end(args);
  return opened(AT_FDCWD, path, flags, [&] { return REAL(open64)(path, flags, mode); });
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_arg(flags, args);
  va_end(args);
  return opened(dirfd, path, flags, [&] { return REAL(openat)(dirfd, path, flags, mode); });
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_arg(flags, args);
  va_end(args);
  return opened(dirfd, path, flags, [&] { return REAL(openat64)(dirfd, path, flags, mode); });
}

int creat(const char* path, mode_t mode) {
  return opened(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, [&] { return REAL(creat)(path, mode); });
}

int creat64(const char* path, mode_t mode) {
  return opened(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, [&] { return REAL(creat64)(path, mode); });
}

ssize_t write(int fd, const void* buffer, size_t n) {
  return written(fd, [&] { return REAL(write)(fd, buffer, n); });
}

ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
  return written(fd, [&] { return REAL(pwrite)(fd, buffer, n, offset); });
}

ssize_t pwrite64(int fd, const void* buffer, size_t n, off64_t offset) {
  return written(fd, [&] { return REAL(pwrite64)(fd, buffer, n, offset); });
}

int close(int fd) {
  if (fd_tracked(fd)) {
    std::lock_guard lock(MUTEX);
    FD_TRACKED[fd].store(0, std::memory_order_relaxed);
    if (MODEL != nullptr) MODEL->fds.erase(fd);
  }
  return REAL(close)(fd);
}

int fsync(int fd) { return flushed(fd, false, REAL(fsync)); }

int fdatasync(int fd) { return flushed(fd, false, REAL(fdatasync)); }

int syncfs(int fd) __THROW { return flushed(fd, true, REAL(syncfs)); }

void sync() __THROW {
  if (ACTIVE.load(std::memory_order_acquire) && OWN == 0) {
    std::lock_guard lock(MUTEX);
    if (MODEL != nullptr) {
      for (std::size_t root = 0; root < MODEL->roots.size(); ++root) {
        if (!(MODEL->dead && MODEL->dead_root == root)) MODEL->all_on_disk(root);
      }
    }
  }
  REAL(sync)();
}

// Starts the bytes on their way to disk, and no more: nothing is on disk for it.
int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  Call call;
  FdInfo info;
  if (!begin_fd(call, fd, info)) return REAL(sync_file_range)(fd, offset, count, flags);
  const OwnScope own;
  if (!MODEL->enter(info.root, info.path)) return failed(call.lock);
  return 0;
}

int rename(const char* from, const char* to) __THROW {
  return renamed(AT_FDCWD, from, AT_FDCWD, to, 0, [&] { return REAL(rename)(from, to); });
}

int renameat(int fromfd, const char* from, int tofd, const char* to) __THROW {
  return renamed(fromfd, from, tofd, to, 0, [&] { return REAL(renameat)(fromfd, from, tofd, to); });
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) __THROW {
  return renamed(fromfd, from, tofd, to, flags, [&] { return REAL(renameat2)(fromfd, from, tofd, to, flags); });
}

int unlink(const char* path) __THROW {
  return removed(AT_FDCWD, path, [&] { return REAL(unlink)(path); });
}

int unlinkat(int dirfd, const char* path, int flags) __THROW {
  return removed(dirfd, path, [&] { return REAL(unlinkat)(dirfd, path, flags); });
}

int remove(const char* path) __THROW {
  return removed(AT_FDCWD, path, [&] { return REAL(remove)(path); });
}

int rmdir(const char* path) __THROW {
  return removed(AT_FDCWD, path, [&] { return REAL(rmdir)(path); });
}

int link(const char* from, const char* to) __THROW {
  return made(AT_FDCWD, to, false, [&] { return REAL(link)(from, to); });
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) __THROW {
  return made(tofd, to, false, [&] { return REAL(linkat)(fromfd, from, tofd, to, flags); });
}

int symlink(const char* target, const char* path) __THROW {
  return made(AT_FDCWD, path, false, [&] { return REAL(symlink)(target, path); });
}

int symlinkat(const char* target, int dirfd, const char* path) __THROW {
  return made(dirfd, path, false, [&] { return REAL(symlinkat)(target, dirfd, path); });
}

int mkdir(const char* path, mode_t mode) __THROW {
  return made(AT_FDCWD, path, true, [&] { return REAL(mkdir)(path, mode); });
}

int mkdirat(int dirfd, const char* path, mode_t mode) __THROW {
  return made(dirfd, path, true, [&] { return REAL(mkdirat)(dirfd, path, mode); });
}

int truncate(const char* path, off_t length) __THROW {
  return changed(AT_FDCWD, path, true, [&] { return REAL(truncate)(path, length); });
}

int ftruncate(int fd, off_t length) __THROW {
  return changed_fd(fd, true, [&] { return REAL(ftruncate)(fd, length); });
}

int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) __THROW {
  return changed(dirfd, path, false, [&] { return REAL(utimensat)(dirfd, path, times, flags); });
}

int futimens(int fd, const struct timespec times[2]) __THROW {
  return changed_fd(fd, false, [&] { return REAL(futimens)(fd, times); });
}

}  // extern "C"

namespace orlavine::sync::testing {

SimDisk::SimDisk(std::vector<fs::path> roots) {
  const OwnScope own;
  std::lock_guard lock(MUTEX);
  auto* model = new Model();
  for (const auto& root : roots) model->roots.push_back(Root{fs::absolute(root).lexically_normal().string(), {}, {}});
  static std::atomic<int> made{0};
  model->shadows = (fs::absolute(roots.front()).parent_path() /
                    ("sim-disk-" + std::to_string(::getpid()) + "-" + std::to_string(++made)))
                       .string();
  REAL(mkdir)(model->shadows.c_str(), 0700);
  MODEL = model;
  ACTIVE.store(true, std::memory_order_release);
}

SimDisk::~SimDisk() {
  const OwnScope own;
  std::lock_guard lock(MUTEX);
  ACTIVE.store(false, std::memory_order_release);
  for (auto& [fd, info] : MODEL->fds) {
    if (fd < MOST_FDS) FD_TRACKED[fd].store(0, std::memory_order_relaxed);
  }
  remove_tree(MODEL->shadows);
  delete MODEL;
  MODEL = nullptr;
}

void SimDisk::settle() {
  const OwnScope own;
  std::lock_guard lock(MUTEX);
  for (std::size_t root = 0; root < MODEL->roots.size(); ++root) MODEL->all_on_disk(root);
}

void SimDisk::arm(std::size_t root, std::size_t at) {
  std::lock_guard lock(MUTEX);
  MODEL->armed = true;
  MODEL->armed_root = root;
  MODEL->at = at;
  MODEL->calls = 0;
}

void SimDisk::disarm() {
  std::lock_guard lock(MUTEX);
  MODEL->armed = false;
}

bool SimDisk::armed() const {
  std::lock_guard lock(MUTEX);
  return MODEL->armed;
}

std::size_t SimDisk::calls() const {
  std::lock_guard lock(MUTEX);
  return MODEL->calls;
}

void SimDisk::kill() {
  std::function<void()> tell;
  {
    std::lock_guard lock(MUTEX);
    if (MODEL->dead) return;
    MODEL->dead = true;
    MODEL->dead_root = MODEL->armed_root;
    MODEL->death_path.clear();
    tell = MODEL->on_death;
  }
  if (tell) tell();
}

bool SimDisk::dead() const {
  std::lock_guard lock(MUTEX);
  return MODEL->dead;
}

std::string SimDisk::death_path() const {
  std::lock_guard lock(MUTEX);
  return MODEL->death_path;
}

void SimDisk::revive() {
  std::lock_guard lock(MUTEX);
  MODEL->dead = false;
  MODEL->fire = false;
  MODEL->armed = false;
  MODEL->calls = 0;
  MODEL->death_path.clear();
}

void SimDisk::on_death(std::function<void()> call) {
  std::lock_guard lock(MUTEX);
  MODEL->on_death = std::move(call);
}

DiskLoss SimDisk::cut(std::size_t root, std::uint64_t draw, Takes takes) {
  const OwnScope own;
  std::lock_guard lock(MUTEX);
  if (!MODEL->dead) {
    MODEL->dead = true;
    MODEL->dead_root = root;
  }
  return MODEL->cut(root, draw, takes == Takes::Everything);
}

SimDisk::Own::Own() { ++OWN; }
SimDisk::Own::~Own() { --OWN; }

}  // namespace orlavine::sync::testing
