// The program's files: the one way to replace them, and the one way to read
// them as text. Everything the program makes, in the data folder and beside
// it, is its user's alone: folders 0700 and files 0600, whatever the umask.
//
// Every function here that takes a path walks the way to it folder by folder
// (core/way.h): every folder and link on it must be this user's or root's,
// each folder is held open as it is passed, and the work at the end is done
// in the folder the walk reached, so that nothing another user changes on
// the way between a look and a use leads the program elsewhere. A way that
// passes another user's folder or link fails with
// "{at} é {kind} de outro usuário (uid {uid})". A path in a folder held for
// the run (hold_folder: the data folder and its own folders) is walked from
// that folder, whatever stands at its path meanwhile.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orlavine {

// An open file descriptor (or -1), closed when dropped.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now, so the caller sees the error; the destructor then has nothing to do.
  int close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Creates `dir` and every missing ancestor, each new folder 0700; folders
// already there are left as they are. OS errors.
Status create_private_dirs(const std::filesystem::path& dir);

// Makes `dir` a folder of this user's alone, for folders the program keeps
// outside the data folder: created as create_private_dirs does when missing;
// one already there must be a folder this user owns ("Operation not permitted
// (os error 1)" otherwise) and is looked at and changed through a descriptor
// of its own: a link at `dir` is never followed ("Too many levels of symbolic
// links (os error 40)"), and what is put at the name meanwhile never gets the
// mode. It loses the `taken` bits (by default whatever its group and others
// could do with it), which an earlier version may have left under a
// permissive umask. The mode it had when it was narrowed, so the
// caller can say so; none when nothing changed. OS errors.
//
// With OwnLink::Follow, a link at `dir` that is the user's own (its lstat
// owner: only its maker can own a link, so nobody else put it there) is
// followed, as OpenSSH follows a user's own link at ~/.ssh: what it leads to
// must then be a folder of the user's (EPERM otherwise, ENOENT when it leads
// nowhere), and is narrowed through a descriptor of its own as above.
enum class OwnLink { Refuse, Follow };
Result<std::optional<unsigned>> make_private_dir(const std::filesystem::path& dir, unsigned taken = 077,
                                                 OwnLink own_link = OwnLink::Refuse);

// Whether `path` is a link the user made (its lstat owner is this user).
bool is_own_link(const std::filesystem::path& path);

// Holds the folder `dir` leads to (through the user's own link at it, and
// the way to it walked as above; it must be a folder of the user's) for the
// rest of the run: every path in it is walked from what was opened, whatever
// is put at its path later. One held at that path already stays as it is. A
// folder held in another held one (the data folder's notes) follows what the
// user puts at its name there (only they can change the data folder): a link
// of theirs re-aimed, a folder put back from a copy. Another folder at the
// path of one held in no other (the data folder re-aimed by another user in
// a home others may write, or moved) is noticed (at the next write, or the
// next look of a folder watch) and told once: "[orlavine] {path} não leva
// mais à pasta de dados que o Orlavine abriu ao iniciar; ele segue com ela
// (agora em {where}) e nada grava no que está em {path} agora", and to the
// window (take_set_aside_notes, `moved`). The refusal's text, or the OS error.
Status hold_folder(const std::filesystem::path& dir);
// Lets go of every folder held, for tests that give each case a profile folder of its own.
void let_go_of_held_folders();

// For tests that make many files in a folder only they use (a temporary one):
// walks of the paths in `dir` start at the folder it leads to now, as they
// start at a held folder, rather than at `/`. Nothing is said of it, and no
// held folder is held inside it; stop_walks_at lets go of it.
void start_walks_at(const std::filesystem::path& dir);
void stop_walks_at(const std::filesystem::path& dir);

// The folder `dir` leads to, as the functions here reach it (through the
// user's own link at it too), opened for reading its entries. It must be a
// folder of the user's (EPERM otherwise). The refusal's text, or the OS error.
Result<Fd> open_folder(const std::filesystem::path& dir);
// The names in that folder, without "." and "..".
Result<std::vector<std::string>> folder_names(const std::filesystem::path& dir);

// Removes the entry at `path` itself (a file or a link, never what a link
// leads to; an empty folder too), in the folder the walk to it reaches.
// Whether something was there to remove. The refusal's text, or the OS error.
Result<bool> remove_file(const std::filesystem::path& path);

// Sets the modification time of the entry at `path` itself (a link's own,
// never what it leads to) to `ms` since the epoch, in the folder the walk to
// it reaches. The refusal's text, or the OS error.
Status set_modified_time(const std::filesystem::path& path, std::int64_t ms);

// Renames the entry at `from` itself to `to`, each walked to as above,
// replacing what stands at `to` as a rename does. The refusal's text, or
// the OS error.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether only this user and the system decide where `at` leads: `at` itself
// (a link there is not followed) must be this user's or root's, root's folders
// being taken as the system keeps them (/tmp's sticky bit keeps others from
// replacing what the user put there). Otherwise "{at} é {kind} de outro usuário (uid {uid})",
// kind being "um link simbólico", "uma pasta" or "um arquivo"; an OS error
// when it cannot be looked at.
Status check_on_the_way(const std::filesystem::path& at);

// check_on_the_way for every entry on the way to `path` (made absolute),
// from `/` down and through each hop of each link on it, as OpenSSH's
// StrictModes checks the way to what it trusts: another user who can change
// any of them can make `path` lead wherever they like. Neither `path`
// itself, when it is not the user's own link, nor the last thing the links
// lead to is judged here: whether it is the user's is the caller's check. The
// way stops, without error, at the first entry that is missing (the caller
// makes it); more than 40 links on it fail with ELOOP.
Status check_way_to(const std::filesystem::path& path);

// make_private_dir, for a folder that is the program's alone. A link of the
// user's own that leads to a folder of the user's is used (OwnLink::Follow):
// it is how a user keeps the folder on another disk; one that leads nowhere
// is an error (ENOENT), since a disk that is not there is no reason to put
// the folder elsewhere. Whatever else stands at its name that is not a folder
// of this user's (another user's link, wherever it points; the user's link to
// something not theirs or not a folder; another user's folder; a file) is
// neither followed nor used but moved aside to "<dir>.alheio" (".alheio.2", ... when taken), with one line
// "[{area}] {dir} era {what}; agora está em {aside}, e uma pasta nova, só do
// dono, toma o lugar" (what_stands_at, set_aside), and a new folder is made
// in its place. What make_private_dir answers for that folder. OS errors.
Result<std::optional<unsigned>> make_own_dir(const std::filesystem::path& dir, std::string_view area,
                                             unsigned taken = 077);

// What stands at `path` itself, for a line that says why it was set aside:
// "um link simbólico (para {target})", "uma pasta", "um arquivo" or "um
// arquivo especial", with " de outro usuário (uid {uid})" when it is not this
// user's; "nada" when nothing does.
std::string what_stands_at(const std::filesystem::path& path);

// Moves whatever stands at `path` (the entry itself, never what a link points
// at) to "<path>.alheio", or ".alheio.2" and so on when that is taken, so that
// nothing set aside earlier is replaced: kept rather than removed, since it
// may hold what someone wants back. The new name. OS errors.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

// What stood at a path, for a window to say in its own language.
struct Standing {
  enum class Kind { Nothing, Link, Folder, File, Special };
  Kind kind = Kind::Nothing;
  std::optional<unsigned> other_uid;  // the owner, when not this user
  std::string link_target;            // a link's target
};
Standing standing_at(const std::filesystem::path& path);
// "nothing", "link", "folder", "file", "special".
std::string_view standing_kind_name(Standing::Kind kind);

// One thing set_aside moved: where it stood, what it was (what_stands_at, and
// the same for a window) and where it is now.
struct SetAsideNote {
  std::string path;
  std::string what;
  std::string aside;
  Standing standing;
  // Not set aside: a held folder's path (`path`) no longer leads to it, and
  // the program goes on with it where it is now (`aside`, empty when that
  // can't be told); `standing` is what is at the path now.
  bool moved = false;
};
// What set_aside moved since the last call, oldest first (at most the first
// 100 kept), so that the window can tell the user, not only the log.
std::vector<SetAsideNote> take_set_aside_notes();
// Called after each thing set aside (from the thread that set it aside), so
// that a window open already hears of it; one at a time, set before use.
void on_set_aside(std::function<void()> listener);

// Opens `path` for writing as a file only its owner reads and writes (0600):
// created with that mode, and narrowed to it when it was there already, before
// a byte is written. A symbolic link in the last place of the path is refused
// (ELOOP), never followed; the open never waits on a FIFO (ENXIO, also when
// it has a reader, and for a device), and another user's file is refused
// (EPERM). `flags` add to O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW. A
// descriptor (blocking), or -1 with errno set.
int open_private_file(const std::filesystem::path& path, int flags = 0);

// open_private_file, for a name that is the program's alone: what
// open_private_file refuses there (a link, a FIFO, a device, another user's
// file) is set aside to "<path>.alheio" (set_aside) with one line "[{area}]
// {path} era {what}; agora está em {aside}, e um arquivo novo, só do dono,
// toma o lugar", and the file is made anew. OS errors.
Result<Fd> make_own_file(const std::filesystem::path& path, int flags = 0, std::string_view area = "orlavine");

// Replaces `target` with `bytes` through the sibling "<target>.tmp": missing
// parent folders are created, the temporary file is made anew (whatever stood
// at its name is removed, never written through), written, flushed to disk and
// renamed over the target in the very folder it was made in, so a reader sees
// the old content or the new, never a mix. Outside a DeferredFlush that
// folder's entries are flushed too, so the new content is what a power cut
// after the call leaves. Writes of one target are serialised inside the
// process because they share the temporary name. A failure leaves the target
// untouched (and the temporary file with the new bytes, when the rename is
// what failed); once the rename is done the write has happened, and reports
// success even when the folder cannot be flushed after it (a folder the user
// may write but not list): that is logged, "[orlavine] {target} foi gravado,
// mas a pasta dele não pôde ser gravada no disco: {error}". The user's own
// link at `target` (its every hop a link of theirs) that leads to a file of
// theirs, or to where no file is yet in a folder that is there, is written
// through: the file it leads to is replaced the same way in its own folder,
// and the link stays. Another user's link, or the user's link to anything
// else, is replaced, never written through. Errors are I/O errors without
// context, or the refusal of a way (see above).
Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

// For tests that end the program between two steps of its writes, as a crash
// would: called with the target before write_atomic makes its temporary file
// and again before it renames that over the target; what the hook throws
// leaves the write at that step. None unless a test sets one.
using WriteStepHook = void (*)(const std::filesystem::path& target);
void set_write_step_hook(WriteStepHook hook);
// The same step for a writer of its own (an append to a file): the hook sees
// it before the write.
void write_step(const std::filesystem::path& target);

// For tests that emulate a power cut: called with each target write_atomic
// replaced without flushing it to disk (inside a DeferredFlush, `on_disk`
// false) or with it flushed, folder entry included (true), and with an empty
// path once a FileSystemFlush has flushed the file system. None unless a test
// sets one.
using UnflushedHook = void (*)(const std::filesystem::path& target, bool on_disk);
void set_unflushed_hook(UnflushedHook hook);

// While one lives on a thread, write_atomic on that thread does not flush
// each file to disk before its rename: a writer of many files flushes them
// all at once with a FileSystemFlush, and must not count on any of them
// before that.
class DeferredFlush {
 public:
  DeferredFlush();
  ~DeferredFlush();
  DeferredFlush(const DeferredFlush&) = delete;
  DeferredFlush& operator=(const DeferredFlush&) = delete;
};
// File times come from the kernel's coarse clock (a tick of a few
// milliseconds), so two writes within one tick can show the same time, and
// are compared here in whole milliseconds. While one lives on a thread,
// write_atomic on that thread sets the time of each file it writes to just
// before the millisecond its write took, before renaming it over the target:
// a later write of the file, in the same tick included, shows a later time.
class WrittenBeforeTheTick {
 public:
  WrittenBeforeTheTick();
  ~WrittenBeforeTheTick();
  WrittenBeforeTheTick(const WrittenBeforeTheTick&) = delete;
  WrittenBeforeTheTick& operator=(const WrittenBeforeTheTick&) = delete;
};

// Returns once a file written from now on takes a time (in whole
// milliseconds) later than `ms`: at once when the coarse clock is past it,
// else after a tick or two. A time further ahead of this clock (a file from
// another machine, a clock set back) is not waited for.
void wait_for_file_times_after(std::int64_t ms);
// For tests that choose the file times themselves: called in place of the
// wait. None unless a test sets one.
using FileClockHook = void (*)(std::int64_t ms);
void set_file_clock_hook(FileClockHook hook);

// Flushes the file system that holds `path` to disk (syncfs) after a batch
// of writes; made before the first of them. OS errors, among them the
// write-back error of any file of the batch, even one the kernel wrote back
// before the flush (as it does with the files a DeferredFlush starts on
// their way to disk as they are written): syncfs reports only the errors
// since the file system was opened.
class FileSystemFlush {
 public:
  explicit FileSystemFlush(const std::filesystem::path& path);
  Status flush();

 private:
  std::filesystem::path path_;
  Fd fd_;
};

// What replace_file_privately may find at the target's name and replace.
enum class ReplaceRule {
  Anything,     // whatever stands there goes (the entry, never what a link points at)
  OwnFileOnly,  // nothing, or a regular file of this user's; anything else fails with EEXIST
};

// Writes `bytes` to a new file beside `target`, under a name nobody can
// predict and made exclusively, so no file or link planted by someone else
// is ever written through; the file is 0600 from its first byte, whatever the
// umask. It is flushed to disk and renamed to `target` as `rule` allows; on
// any failure it is removed and the target stays as it was. The target's
// folder must exist. For files outside the data folder, in folders others may
// share. OS errors.
Status replace_file_privately(const std::filesystem::path& target, std::string_view bytes,
                              ReplaceRule rule = ReplaceRule::Anything);

// Renames `path` to "<path>.bak" (replacing an older one), so that a file the
// program could not read survives the rewrite that follows. OS errors.
Status keep_aside(const std::filesystem::path& path);

// The rest of an open file, read straight into the text: `size_hint` is the
// size fstat showed (0 when it shows none); a file that grew since still reads
// whole. None when it holds more than `limit` bytes, of which no more than
// one past the limit are read. Fails with the I/O error.
Result<std::optional<std::string>> read_all_from(int fd, std::size_t size_hint, std::size_t limit = SIZE_MAX);

// What the file system shows of one version of a file. A write in place moves
// the times (and maybe the size); a replacement through rename is another
// inode. The change time cannot be set by a program, so a copy that restores
// the old modification time still shows.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of what `path` names now (through the user's own link at it, as
// open_own_file follows it); none when it cannot be looked at, or is a link
// that is not followed.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The same for `name` in the folder open on `folder_fd` (a link is followed,
// as file_stamp follows it).
std::optional<FileStamp> file_stamp_at(int folder_fd, const char* name);

struct StampedText {
  std::string text;
  FileStamp stamp;  // of the very file read, taken before its first byte
};

// How much of one of the program's files is read at most when its reader
// names no smaller bound: far more than any file the program writes, and a
// bound on the memory a file grown without end can cost.
inline constexpr std::size_t OWN_FILE_LIMIT = std::size_t{64} << 20;

// Opens one of the program's files for reading, and only a regular file of
// this user's: opened with O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, so
// neither a FIFO nor a device makes the open wait, and what was opened is
// checked through its descriptor. A link at the name is followed only when it
// is the user's own (its lstat owner; only its maker can own a link), every
// folder and link on the way it takes is the user's or root's, and what it
// leads to is a regular file of the user's. Anything else that stands at the
// name (a FIFO, a device, a socket, another user's file, folder or link, a
// link of the user's that leads to something else or through another user's
// folder or link) is neither read nor
// waited on but set aside to "<path>.alheio" (set_aside), with one line
// "[{area}] {path} era {what}; agora está em {aside}, e não foi lido"; the
// answer is then ENOENT, as for a missing file, since nothing stands at the
// name any more. A folder of the user's own is left where it is (EISDIR).
// OS errors.
Result<Fd> open_own_file(const std::filesystem::path& path, std::string_view area = "orlavine");

// The whole of one of the program's files (open_own_file) as UTF-8 text, with
// the stamp of the very file read. A file that holds more than `limit` bytes
// fails with EFBIG ("File too large (os error 27)"), of which no more than
// one past the limit are read. Fails with the I/O error, or with "stream did
// not contain valid UTF-8".
Result<StampedText> read_own_file(const std::filesystem::path& path, std::size_t limit = OWN_FILE_LIMIT,
                                  std::string_view area = "orlavine");

// read_own_file's text.
Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t limit = OWN_FILE_LIMIT);

// read_own_file under OWN_FILE_LIMIT.
Result<StampedText> read_stamped_text_file(const std::filesystem::path& path);

// One of the program's files, found once for a read and the write that
// follows it: the way to it is walked (and the user's own link at its name
// followed) at the first use, and later uses go to that very file in that
// very folder, whatever is re-aimed meanwhile. A change read from it is
// thereby written where it was read. For one thread at a time.
class FilePlace {
 public:
  // The refusal's text, or the OS error of the way. A folder missing on the
  // way is no error: reads find no file (ENOENT), a write makes the folders.
  static Result<FilePlace> of(const std::filesystem::path& path);

  // open_own_file, read_own_file and write_atomic at this place.
  Result<Fd> open(std::string_view area = "orlavine") const;
  Result<StampedText> read(std::size_t limit = OWN_FILE_LIMIT, std::string_view area = "orlavine") const;
  Status write_atomic(std::string_view bytes) const;

  const std::filesystem::path& path() const;

  struct Place;

 private:
  friend Status write_atomic(const std::filesystem::path& target, std::string_view bytes);
  explicit FilePlace(std::shared_ptr<Place> place) : place_(std::move(place)) {}
  std::shared_ptr<Place> place_;
};

}  // namespace orlavine
