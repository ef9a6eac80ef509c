// The way to a path, walked folder by folder the way the program trusts it:
// every folder and link on it must be this user's or root's (another user
// who owns one could re-aim the way wherever they like), each folder is held
// open as it is passed, and what is done at the end is done relative to the
// folder the walk reached. Nothing another user changes between the look and
// the use can then lead the program elsewhere.
//
// A walk starts at the folder held for the run that holds the most of the
// path (the data folder and its own folders, once start-up has held them),
// else at `/`. A held folder is used through what was opened, whatever
// stands at its path later.
//
// For core/fs and its neighbours in core; the rest of the program goes
// through the path-based functions of core/fs.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/fs.h"

namespace orlavine::way {

// A folder reached by a walk, open as a place to work in (O_PATH), with its
// device and inode.
struct OpenFolder {
  explicit OpenFolder(int fd) : fd(fd) {}
  Fd fd;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
using Folder = std::shared_ptr<const OpenFolder>;

// Whether only this user and the system decide what `st` (a folder or link
// on a way) leads to.
bool trusted(const struct stat& st);

// "{at} é {kind} de outro usuário (uid {uid})", kind as `st` shows it.
std::string refusal_text(const std::filesystem::path& at, const struct stat& st);

// An errno of a walk that met another user's folder or link: its text is the
// walk's `refusal`.
inline constexpr int REFUSED = EPERM;

class Walk {
 public:
  explicit Walk(const std::filesystem::path& path);
  // The walk of `names` from `start`, spelled `at`.
  Walk(Folder start, std::filesystem::path at, const std::vector<std::string>& names);

  // Walks every folder on the way to the last name of the path (not the name
  // itself). 0, or the errno that stopped it: ENOENT or ENOTDIR for a folder
  // that is missing (or a file where one should be), REFUSED for another
  // user's folder or link (`refusal` says which), ELOOP past 40 links.
  int to_last();

  // When `name` is a link of this user's own (only its maker can own one),
  // walks on through it, and through every further link at the end of its
  // way, as to_last walks; `name` is then the last thing it leads to, which
  // is no link (and may be missing: `end_exists`). 0 also when `name` is no
  // link; ENOENT when nothing is at `name` itself; the errors of to_last on
  // the link's way, and REFUSED for a link at `name` that is not the user's.
  int through_own_links();

  // The folder the walk reached, the name in it still to be looked at ("."
  // when the path is that folder itself), and how the reached place is
  // spelled, for messages and hooks.
  Folder folder;
  std::string name;
  std::filesystem::path shown() const;
  // What stopped the walk with REFUSED.
  std::string refusal;
  // Whether through_own_links went through a link.
  bool followed = false;
  // What through_own_links found at the end, when something is there.
  bool end_exists = false;
  struct stat end {};
  // The entry at the name when through_own_links began (the link, or what
  // stood there), for a folder held through it.
  std::uint64_t entry_device = 0;
  std::uint64_t entry_inode = 0;

 private:
  int step(const std::string& part);
  int enter_link(int link_fd, const struct stat& st, const std::string& at);
  // The folder the walk stands in: the one it is passing, else `folder`.
  int here() const { return passing_ >= 0 ? passing_ : folder->fd.get(); }
  // Makes the folder passed the walk's `folder`: one allocation for a walk,
  // not one for each folder on it. Every public method ends with it.
  int settle(int rc);

  std::string at_;  // how the folder the walk stands in is spelled
  std::vector<std::string> rest_;  // last first
  int passing_ = -1;  // a folder passed and not yet settled, owned
  struct stat passing_stat_ {};
  int links_ = 0;

 public:
  // A copy holds a folder it is passing through a descriptor of its own.
  Walk(const Walk& other);
  Walk& operator=(const Walk& other);
  ~Walk() {
    if (passing_ >= 0) ::close(passing_);
  }
};

// `name` in `folder` opened as flags say, without following a link at it.
int open_at(const Walk& walk, int flags, mode_t mode = 0);

// Walks to the end of `walk` (through the user's own link at its name), and
// opens what it leads to as a folder to work in, which must be a folder of
// the user's: the refusal's text, EPERM for another user's folder, or the
// walk's OS error.
Result<Folder> reach_folder(Walk& walk);

// Looks whether each folder held for the run still is what its path leads to.
// One held inside another whose entry there the user changed is held anew
// (hold_folder). The first time the path of one held in no other leads
// elsewhere (another user re-aimed a link there, or the folder was moved), it
// says so once, in the log and to the window (take_set_aside_notes), and goes
// on with the folder it holds. Walks do not look: a change is followed from
// the next look (before each write, and at each look of a folder watch).
void look_at_held_folders();

// The device and inode of the folder held at `dir` itself, if one is.
std::optional<std::pair<std::uint64_t, std::uint64_t>> held_folder_id(const std::filesystem::path& dir);

// How core/fs tells that a held folder's path leads elsewhere now (its
// path, and where the held folder is now, when that can be told).
void note_held_folder_moved(const std::filesystem::path& path, const std::string& where_now);

}  // namespace orlavine::way
