#include "session/file_caches.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "config/paths.h"
#include "core/background.h"
#include "core/dir_watch.h"
#include "core/file_cache.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/utf8.h"
#include "session/files.h"
#include "session/ids.h"
#include "session/library_index.h"
#include "session/participants.h"
#include "session/transcript.h"

namespace orlavine::session {
namespace {

namespace fs = std::filesystem;

enum Folder : std::size_t { kNotes = 0, kTranscripts = 1 };

std::atomic<std::size_t> FILE_READS{0};
std::atomic<std::size_t> VALUES_MADE{0};
LibraryTestHooks TEST_HOOKS;  // set before the calls they watch

constexpr std::string_view INDEX_LOG_AREA = "library";
constexpr std::string_view INDEX_WRITE_FAILED_LOG = "não foi possível gravar o índice da biblioteca: {}";

// A change to a meeting writes its piece of the index anew whole, so pieces
// hold some tens of kilobytes (a few dozen meetings): one past twice this is
// cut into pieces of about this size, and one below a quarter of it is
// written together with the piece after it.
constexpr std::size_t kPieceBytes = 48 * 1024;
std::atomic<std::size_t> PIECE_BYTES{kPieceBytes};

// How many files a call reads at once: on a cold disk each read waits for
// it, and several at once share the waits; on a warm one they share the cores.
constexpr std::size_t kReaders = 8;
// The warm-up's readers, at the lowest priority.
constexpr std::size_t kSpareReaders = 2;

// "json" after the last dot, when that dot is not the name's first character.
bool has_json_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

// Runs `each(i, state)` for every i below `count`, on up to `threads`
// threads at once, each with a `State` of its own for the work it does. The
// calling thread takes part, unless the work is to take only the machine's
// spare time (`spare`): the threads that do it then run at the lowest
// priority, and the caller waits for them.
template <typename State, typename Each>
void in_parallel(std::size_t count, std::size_t threads, bool spare, Each&& each) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    State state;
    for (std::size_t i = next++; i < count; i = next++) each(i, state);
  };
  if (!spare && (count == 1 || threads <= 1)) {
    work();
    return;
  }
  std::vector<std::jthread> helpers;
  const std::size_t wanted = std::min(threads, count);
  for (std::size_t t = spare ? 0 : 1; t < wanted; ++t) {
    helpers.emplace_back([&] {
      if (spare) lower_this_threads_priority();
      work();
    });
  }
  if (!spare) work();
}  // joined

// What a look at a file shows: its stamp (as file_stamp gives it), how many
// names it has, and, when asked, whether its name is a link.
struct Look {
  FileStamp stamp;
  std::uint64_t names = 1;
  bool link = false;
};

// A file's stamp as file_stamp gives it.
FileStamp stamp_of(const struct stat& st) {
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<Look> look_at(int folder, const char* name, bool links = false) {
  struct stat st {};
  bool link = false;
  if (links) {
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    link = S_ISLNK(st.st_mode);
  }
  if ((!links || link) && ::fstatat(folder, name, &st, 0) != 0) return std::nullopt;
  return Look{stamp_of(st), static_cast<std::uint64_t>(st.st_nlink), link};
}

// The looks at the files `names` of `folder` (none where a file cannot be
// looked at), through one descriptor of the folder, many at a time: on a
// cold disk each look waits for the disk, and many looks at once share the
// waits.
std::vector<std::optional<Look>> looks_in(const fs::path& folder, const std::vector<std::string>& names,
                                          bool links = false) {
  constexpr std::size_t kLookers = 16;
  constexpr std::size_t kFilesPerLooker = 256;
  std::vector<std::optional<Look>> out(names.size());
  auto opened = open_folder(folder);
  if (!opened) return out;
  const Fd at = std::move(*opened);
  struct None {};
  in_parallel<None>(names.size(), std::min(kLookers, names.size() / kFilesPerLooker + 1), false,
                    [&](std::size_t i, None&) { out[i] = look_at(at.get(), names[i].c_str(), links); });
  return out;
}

// The names in `folder` that end in ".json" (has_json_extension), without it.
std::vector<std::string> json_stems_in(const fs::path& folder) {
  std::vector<std::string> out;
  auto opened = open_folder(folder);
  if (!opened) return out;
  DIR* const listing = ::fdopendir(opened->get());
  if (listing == nullptr) return out;
  (void)opened->release();  // the listing's now
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (has_json_extension(name)) out.emplace_back(name.substr(0, name.size() - 5));
  }
  ::closedir(listing);
  return out;
}

// A reader's room for the file it reads: kept from one file to the next, since
// a walk over the library reads thousands of files of a hundred kilobytes and
// more, each of which would otherwise be memory mapped and unmapped on its
// own (core/allocator.h). Room far beyond what a read needs is given back.
class ReadRoom {
 public:
  // Room for `size` bytes, the first `kept` of what it held kept.
  char* at_least(std::size_t size, std::size_t kept = 0) {
    constexpr std::size_t kKeptAtMost = std::size_t{4} << 20;
    if (size > capacity_ || (capacity_ > kKeptAtMost && capacity_ > 2 * size)) {
      std::unique_ptr<char[]> room(new char[size]);  // left uninitialised: the read fills it
      std::copy_n(room_.get(), std::min({kept, capacity_, size}), room.get());
      room_ = std::move(room);
      capacity_ = size;
    }
    return room_.get();
  }

 private:
  std::unique_ptr<char[]> room_;
  std::size_t capacity_ = 0;
};

// One file's text read into a reader's room, with its stamp, the hash of its
// bytes, and whether it had settled.
struct Read {
  std::optional<FileStamp> stamp;  // none: the file could not be read
  std::string_view text;           // in the reader's room: good until its next read
  ContentHash hash;
  bool settled = false;
  bool linked = false;  // the name is the user's own link
  bool shared = false;  // the file has other names
};

// As read_stamped_text_file reads one of the program's files (open_own_file,
// OWN_FILE_LIMIT, UTF-8 only), into `room`. Bytes whose hash is
// `known` were found UTF-8 when they were read before, and are not looked
// at again.
Read read_file(const fs::path& path, std::chrono::nanoseconds settle, const std::optional<ContentHash>& known,
               ReadRoom& room) {
  Read out;
  const auto read_at = std::chrono::system_clock::now();  // file times are real times
  ++FILE_READS;
  out.linked = is_own_link(path);
  const auto fd = open_own_file(path);
  struct stat st {};
  if (!fd || ::fstat(fd->get(), &st) != 0) return out;
  // One byte past the size shows the end at once; a file that grew since
  // gets more room as it goes, up to one byte past the bound.
  constexpr std::size_t kMost = OWN_FILE_LIMIT + 1;
  std::size_t size = std::min(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{4096}, kMost);
  char* bytes = room.at_least(size);
  std::size_t used = 0;
  for (;;) {
    if (used == size) {
      if (size == kMost) return out;  // past the bound
      size = std::min(size * 2, kMost);
      bytes = room.at_least(size, used);
    }
    const ssize_t n = ::read(fd->get(), bytes + used, size - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return out;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  const std::string_view text(bytes, used);
  out.hash = version_hash(text);
  if (out.hash != known && !is_valid_utf8(text)) return out;
  out.stamp = stamp_of(st);
  out.text = text;
  out.shared = st.st_nlink > 1;
  out.settled = file_settled(out.stamp->changed_ns, read_at, settle);
  return out;
}

// What was made of one file, and how far it can be trusted.
template <typename T>
struct Kept {
  std::optional<FileStamp> stamp;  // none: the file could not be read
  ContentHash hash;                // of the bytes read, with a stamp
  std::shared_ptr<const T> value;  // null: the file could not be read
  std::uint64_t epoch = 0;         // the folder's watch epoch it is good for; 0: look at the file
  std::uint64_t ticket = 0;        // the read in flight that may store here
  // Set while that read is the spare time's: a caller that takes the file
  // over tells it so here, and its readers, at the lowest priority, skip the
  // file without taking the library's lock (which the caller would then wait
  // for while they are not let run).
  std::shared_ptr<std::atomic<bool>> spare_read;
  bool settled = false;
  bool done = false;
  // Read through the user's own link: a change of what it leads to is no
  // change in the watched folder, so its stamp is looked at every time.
  bool linked = false;
  // A file with more than one name: a change made through a name in another
  // folder is no change in the watched folder either, so it is looked at
  // every time too (but its stamp says all there is, and it goes into the
  // index).
  bool shared = false;
  bool present = false;  // there is an entry (ById)

  bool looked_at_every_time() const { return linked || shared; }
};

struct RecordEntry {
  FileStamp stamp;
  ContentHash hash;
  bool settled = false;
  SharedRecord record;  // null: the file does not read as a record
  bool linked = false;  // read through the user's own link (Kept::linked)
  bool shared = false;  // other names (Kept::shared)
};

using Roster = std::optional<PackedNames>;

// Newest first: the names compared without ".json", so that a legacy id
// comes after the millisecond ids of its own second.
using RecordMap = std::map<std::string, RecordEntry, std::greater<>>;

// Looked up by a meeting id's view, without making a string of it.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

// What is kept of a meeting's files besides its record, by meeting id: the
// three kinds in one entry, so that the id and the table's own bookkeeping
// are held once per meeting.
struct MeetingFiles {
  Kept<Roster> roster;
  Kept<PackedNames> speakers;
  Kept<std::string> notes;

  bool empty() const { return !roster.present && !speakers.present && !notes.present; }
};
using Meetings = std::unordered_map<std::string, MeetingFiles, IdHash, std::equal_to<>>;

// The entries of one kind in the meetings' table, as a table of their own.
// An entry found stays where it is until it is erased (the table's entries
// do not move), and is found again after the lock was let go.
template <typename T>
class ById {
 public:
  ById(Meetings& meetings, Kept<T> MeetingFiles::*kind) : meetings_(meetings), kind_(kind) {}

  // Null when there is no entry.
  Kept<T>* find(std::string_view id) {
    const auto it = meetings_.find(id);
    if (it == meetings_.end() || !(it->second.*kind_).present) return nullptr;
    return &(it->second.*kind_);
  }
  bool contains(std::string_view id) { return find(id) != nullptr; }
  // The entry of `id`, made empty when there was none.
  Kept<T>& operator[](std::string_view id) {
    auto it = meetings_.find(id);
    if (it == meetings_.end()) it = meetings_.emplace(std::string(id), MeetingFiles{}).first;
    Kept<T>& kept = it->second.*kind_;
    kept.present = true;
    return kept;
  }
  void erase(std::string_view id) {
    const auto it = meetings_.find(id);
    if (it == meetings_.end()) return;
    it->second.*kind_ = Kept<T>{};
    if (it->second.empty()) meetings_.erase(it);
  }
  template <typename Each>
  void each(Each&& each) const {
    for (const auto& [id, files] : meetings_) {
      if ((files.*kind_).present) each(id, files.*kind_);
    }
  }

 private:
  Meetings& meetings_;
  Kept<T> MeetingFiles::*kind_;
};
using PathOf = Result<fs::path> (*)(std::string_view);

// Which of a meeting's files a kind of value is made from: the folder it is
// in, its path, and the suffix after the meeting id in its name.
struct FileKind {
  Folder folder;
  PathOf path_of;
  std::string_view suffix;
};

// The index's entries of one kind, in the order of their names, until the
// first call that asks for that kind looks at their files.
template <typename T>
struct Pending {
  std::vector<IndexedFile<T>> entries;
  bool waiting = false;
};

// One piece of the index as it stands in its folder: the entries of the
// names from the one it is filed under to the next piece's.
struct Piece {
  std::vector<std::string> files;  // more than one only where a crash left a piece and the one it replaced
  std::size_t bytes = 0;
};

class Library {
 public:
  std::vector<SharedRecord> records() {
    std::unique_lock lock(mutex_);
    follow_changes();
    std::vector<SharedRecord> out;
    out.reserve(records_.size());
    for (const auto& [stem, entry] : records_) {
      if (entry.record) out.push_back(entry.record);
    }
    return out;
  }

  // The records the list above holds with one of `ids`, in its order. A record sits under its file's
  // name, which is its id for every file the program writes: each id is looked up there, and the
  // few files whose record carries another id are looked at besides.
  std::vector<SharedRecord> records(const std::vector<std::string>& ids) {
    std::unique_lock lock(mutex_);
    follow_changes();
    const std::set<std::string_view> wanted(ids.begin(), ids.end());
    std::map<std::string_view, SharedRecord, std::greater<>> found;  // by file name: the list's order
    for (std::string_view id : wanted) {
      const auto at = records_.find(id);
      if (at != records_.end() && at->second.record && at->second.record->id == id) found.emplace(at->first, at->second.record);
    }
    for (const std::string& stem : misnamed_) {
      const auto at = records_.find(stem);
      if (at != records_.end() && at->second.record && wanted.contains(at->second.record->id)) {
        found.emplace(at->first, at->second.record);
      }
    }
    std::vector<SharedRecord> out;
    out.reserve(found.size());
    for (auto& [stem, record] : found) out.push_back(std::move(record));
    return out;
  }

  std::vector<std::shared_ptr<const Roster>> rosters(const std::vector<std::string_view>& ids, bool spare = false) {
    return get<Roster>(roster_files(), pending_rosters_, kRostersKind, ids, derive_roster, spare);
  }
  std::vector<std::shared_ptr<const PackedNames>> speakers(const std::vector<std::string_view>& ids,
                                                           bool spare = false) {
    return get<PackedNames>(speaker_files(), pending_speakers_, kSpeakersKind, ids, derive_speakers, spare);
  }
  // The versions of the transcripts the speakers' entries were made from,
  // each entry brought up to date as speakers() does.
  // An entry that had not settled is read again at every call, so that the
  // one found after speakers() is this call's own read.
  std::vector<std::optional<FileVersion>> transcript_versions(const std::vector<std::string_view>& ids, bool spare,
                                                              bool unsettled) {
    (void)speakers(ids, spare);
    std::vector<std::optional<FileVersion>> out;
    out.reserve(ids.size());
    std::lock_guard lock(mutex_);
    for (std::string_view id : ids) {
      const Kept<PackedNames>* kept = speaker_files().find(id);
      const bool trusted =
          kept != nullptr && kept->done && (kept->settled || unsettled) && !kept->linked && kept->stamp;
      out.push_back(trusted ? std::optional(FileVersion{*kept->stamp, kept->hash}) : std::nullopt);
    }
    return out;
  }
  // The stamps of the transcripts as the library trusts them now: of an
  // entry that holds (as speakers() would find it), the stamp it was read
  // with; of a transcript the library has not read, the stamp a look shows,
  // once the file has settled. Either names one version of the file; none
  // for a transcript that is not there, has not settled, or is the user's
  // link.
  std::vector<std::optional<FileStamp>> transcript_stamps(const std::vector<std::string_view>& ids) {
    std::vector<std::optional<FileStamp>> out(ids.size());
    std::unique_lock lock(mutex_);
    follow_changes();
    take_pending(speaker_files(), pending_speakers_, kSpeakersKind);
    std::vector<std::size_t> looked;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      Kept<PackedNames>* found = speaker_files().find(ids[i]);
      if (found != nullptr && found->done && !found->looked_at_every_time() && found->epoch != 0 &&
          found->epoch == trusted_epoch(kTranscripts)) {
        if (found->settled) out[i] = found->stamp;
      } else if (std::string name = std::string(ids[i]) + ".json";
                 is_plain_session_id(ids[i]) && is_plain_file_name(name)) {
        looked.push_back(i);
        names.push_back(std::move(name));
      }
    }
    const auto looks = looks_in(transcripts_dir_, names, true);
    const auto now = std::chrono::system_clock::now();  // file times are real times
    for (std::size_t j = 0; j < looked.size(); ++j) {
      const std::optional<Look>& look = looks[j];
      if (!look || look->link) continue;
      Kept<PackedNames>* found = speaker_files().find(ids[looked[j]]);
      if (found != nullptr && found->done && found->stamp == look->stamp && found->settled && !found->linked) {
        found->epoch = trusted_epoch(kTranscripts);
        found->shared = look->names > 1;
      }
      if (file_settled(look->stamp.changed_ns, now, settle_)) out[looked[j]] = look->stamp;
    }
    return out;
  }
  std::vector<std::shared_ptr<const std::string>> notes(const std::vector<std::string_view>& ids, bool spare = false) {
    return get<std::string>(note_files(), pending_notes_, kNotesKind, ids, derive_notes, spare);
  }

  void set_settle(std::chrono::nanoseconds settle) {
    std::lock_guard lock(mutex_);
    settle_ = settle;
    forget_all();
    watch_.reset();  // the next call starts over, from the index
  }

  // Writes the pieces of the index whose meetings changed since they were
  // last written, and removes the files no piece needs any more.
  Status write_index() {
    std::lock_guard writing(write_mutex_);
    std::unique_lock lock(mutex_);
    if (!watch_ || (touched_.empty() && doomed_.empty())) return {};
    const std::uint64_t era = era_;
    const fs::path folder = index_path();
    std::vector<Group> groups = touched_groups();
    std::vector<std::string> taken(touched_.begin(), touched_.end());
    touched_.clear();
    fill(groups);
    std::vector<std::string> doomed = std::exchange(doomed_, {});
    lock.unlock();

    // Put back what was taken, when nothing of it could be written.
    const auto failed = [&](Error error) -> Status {
      std::lock_guard again(mutex_);
      if (era_ == era) {
        touched_.insert(taken.begin(), taken.end());
        doomed_.insert(doomed_.end(), doomed.begin(), doomed.end());
      }
      return Err(std::move(error));
    };
    // A folder that is gone is not made again for the index.
    if (!groups.empty() && !fs::is_directory(folder.parent_path())) return {};
    std::vector<std::vector<EncodedPiece>> encoded;
    encoded.reserve(groups.size());
    std::size_t count = 0;
    for (const Group& group : groups) {
      encoded.push_back(encode_library_pieces(group.index, PIECE_BYTES.load(), 2 * PIECE_BYTES.load()));
      count += encoded.back().size();
    }
    lock.lock();
    if (era_ != era) return {};
    const std::uint64_t first = generation_ + 1;
    generation_ += count;
    lock.unlock();
    {
      // Derived bytes: a piece a power cut leaves unwritten or cut reads as
      // none, and only its meetings' files are read again, so the pieces
      // are not flushed one by one.
      const DeferredFlush unflushed;
      std::uint64_t generation = first;
      for (const auto& pieces : encoded) {
        for (const EncodedPiece& piece : pieces) {
          const std::string file = library_piece_file(generation++);
          if (auto written = write_library_piece(folder, file, piece.bytes); !written) {
            for (std::uint64_t g = first; g + 1 < generation; ++g) doomed.push_back(library_piece_file(g));
            return failed(std::move(written).error());
          }
        }
      }
    }
    lock.lock();
    if (era_ != era) return {};
    std::uint64_t generation = first;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (const std::string& lo : groups[g].pieces) {
        const auto at = pieces_.find(lo);
        doomed.insert(doomed.end(), at->second.files.begin(), at->second.files.end());
        pieces_.erase(at);
      }
      const std::vector<EncodedPiece>& made = encoded[g];
      // The first piece of a group stays filed under the group's first name,
      // so that the pieces still cover every name from "" on.
      if (made.empty() && groups[g].pieces.front().empty()) pieces_.emplace("", Piece{});
      for (std::size_t p = 0; p < made.size(); ++p) {
        const std::string lo = p == 0 ? groups[g].pieces.front() : made[p].first;
        pieces_.insert_or_assign(lo, Piece{{library_piece_file(generation++)}, made[p].bytes.size()});
      }
    }
    lock.unlock();
    remove_library_files(folder, doomed);
    return {};
  }

  // Keeps the index up to date from now on: written a few seconds after what
  // is kept stops changing, so that a burst of changes makes one write (a
  // build that reads the library bit by bit writes a piece once it is whole,
  // not at each step), and at most a little later while it goes on, so that
  // a run cut short keeps what it did.
  void start_index_writer() {
    std::lock_guard lock(mutex_);
    if (writer_started_) return;
    writer_started_ = true;
    std::thread([this] {
      for (;;) {
        std::uint64_t seen = 0;
        {
          std::unique_lock lock(mutex_);
          index_wanted_.wait(lock, [&] { return watch_ && (!touched_.empty() || !doomed_.empty()); });
          seen = touches_;
        }
        const auto first = std::chrono::steady_clock::now();
        for (;;) {
          std::this_thread::sleep_for(kIndexWriteDelay);
          std::lock_guard lock(mutex_);
          if (touches_ == seen || std::chrono::steady_clock::now() - first >= kIndexWriteDelayMost) break;
          seen = touches_;
        }
        if (auto written = write_index(); !written) {
          logf(INDEX_LOG_AREA, fmt::runtime(INDEX_WRITE_FAILED_LOG), written.error().full_text());
          std::this_thread::sleep_for(kIndexRetryDelay);
        }
      }
    }).detach();  // runs until the process ends, like the library itself
  }

 private:
  // The values of many files, the reported changes taken once for all: what
  // can be trusted as it is kept, what shows the stamp it was kept with, and
  // the rest read, outside the lock and several files at once, each kept
  // unless a change to it was reported meanwhile.
  template <typename T>
  std::vector<std::shared_ptr<const T>> get(ById<T> files, Pending<T>& pending, const FileKind& kind,
                                            const std::vector<std::string_view>& ids,
                                            T (*derive)(std::string_view), bool spare) {
    std::vector<std::shared_ptr<const T>> out(ids.size());
    std::unique_lock lock(mutex_);
    follow_changes();
    take_pending(files, pending, kind);
    const Folder folder = kind.folder;
    // The entries kept from a read that may still hold: each looked at.
    std::vector<std::size_t> looked;
    std::vector<std::string> names;
    std::vector<std::size_t> to_read;
    // Files another call is reading, which the spare time leaves to it.
    std::vector<std::size_t> awaited;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      Kept<T>* found = files.find(ids[i]);
      if (spare && found != nullptr && found->ticket != 0) {
        awaited.push_back(i);
      } else if (found == nullptr || !found->done) {
        to_read.push_back(i);
      } else if (!found->looked_at_every_time() && found->epoch != 0 && found->epoch == trusted_epoch(folder)) {
        out[i] = found->value;
      } else if (std::string name = std::string(ids[i]) + std::string(kind.suffix);
                 !is_plain_session_id(ids[i]) || !is_plain_file_name(name)) {
        out[i] = found->value;  // names no file: kept as none
      } else {
        looked.push_back(i);
        names.push_back(std::move(name));
      }
    }
    // The spare time looks without the lock: its lookers, at the lowest
    // priority, would hold the library from every caller for as long as a
    // busy machine keeps them waiting. What they saw is held against the
    // entries as they are once the lock is taken again.
    const std::uint64_t looked_epoch = trusted_epoch(folder);
    std::vector<std::optional<Look>> looks;
    if (spare && !names.empty()) {
      const fs::path in = folder_path(folder);
      lock.unlock();
      if (TEST_HOOKS.spare_looks) TEST_HOOKS.spare_looks();
      looks = looks_in(in, names);
      lock.lock();
      follow_changes();
    } else {
      looks = looks_in(folder_path(folder), names);
    }
    for (std::size_t j = 0; j < looked.size(); ++j) {
      const std::size_t i = looked[j];
      Kept<T>* found = files.find(ids[i]);
      if (found != nullptr && spare && found->ticket != 0) {
        awaited.push_back(i);
        continue;
      }
      const std::optional<Look>& now = looks[j];
      const bool same = found != nullptr && found->done &&
                        (found->stamp ? now && now->stamp == *found->stamp && found->settled : !now);
      if (!same) {
        to_read.push_back(i);
        continue;
      }
      found->epoch = looked_epoch == trusted_epoch(folder) ? looked_epoch : 0;
      found->shared = now && now->names > 1;
      out[i] = found->value;
    }
    if (to_read.empty() && awaited.empty()) return out;

    // The reads, each with the ticket that lets it store, and what was kept
    // before (a file read again with the same bytes needs nothing made anew).
    struct Job {
      std::size_t i;
      fs::path path;
      std::uint64_t ticket;
      std::optional<ContentHash> before;
      std::shared_ptr<const T> before_value;
      std::shared_ptr<std::atomic<bool>> taken_over;  // spare reads only
      Read read;
      std::shared_ptr<const T> value;
    };
    std::vector<Job> jobs;
    jobs.reserve(to_read.size());
    for (const std::size_t i : to_read) {
      Kept<T>& slot = files[ids[i]];
      if (spare && slot.ticket != 0) {  // a caller began it while the spare time looked
        awaited.push_back(i);
        continue;
      }
      if (slot.spare_read) slot.spare_read->store(true);
      slot.spare_read = spare ? std::make_shared<std::atomic<bool>>(false) : nullptr;
      Job job{i, {}, slot.ticket = ++tickets_, std::nullopt, nullptr, slot.spare_read, {}, nullptr};
      if (slot.done && slot.stamp && slot.value) {
        job.before = slot.hash;
        job.before_value = slot.value;
      }
      // An id that names no file of its own reads as no file.
      if (auto path = kind.path_of(ids[i])) job.path = std::move(path).value();
      jobs.push_back(std::move(job));
    }
    const std::uint64_t epoch = trusted_epoch(folder);
    const std::chrono::nanoseconds settle = settle_;
    lock.unlock();

    in_parallel<ReadRoom>(jobs.size(), spare ? kSpareReaders : kReaders, spare, [&](std::size_t j, ReadRoom& room) {
      Job& job = jobs[j];
      if (job.path.empty()) return;
      // A caller has taken the file over: the spare time's reading of it
      // would be a second one.
      if (job.taken_over && job.taken_over->load()) return;
      if (TEST_HOOKS.before_read) TEST_HOOKS.before_read(job.path, spare);
      job.read = read_file(job.path, settle, job.before, room);
      if (!job.read.stamp) return;
      if (job.before && *job.before == job.read.hash) {
        job.value = job.before_value;
      } else {
        job.value = std::make_shared<const T>(derive(job.read.text));
        ++VALUES_MADE;
      }
      job.read.text = {};  // the room is the thread's
    });

    lock.lock();
    follow_changes();
    for (Job& job : jobs) {
      out[job.i] = job.value;
      Kept<T>* kept = files.find(ids[job.i]);
      // Gone: a change was reported since the read began. Another ticket: a later read will store.
      if (kept == nullptr || kept->ticket != job.ticket) continue;
      const Read& read = job.read;
      // What the index holds changes: an entry that can go in it, or the
      // file of one that is gone.
      if ((read.stamp && read.settled) || (!read.stamp && kept->stamp && kept->settled)) touch(ids[job.i]);
      kept->stamp = read.stamp;
      kept->hash = read.hash;
      kept->settled = read.settled;
      kept->epoch = epoch == trusted_epoch(folder) ? epoch : 0;
      kept->value = job.value;
      kept->done = true;
      kept->linked = read.linked;
      kept->shared = read.shared;
      kept->ticket = 0;
      kept->spare_read = nullptr;
    }
    if (!jobs.empty()) stored_.notify_all();
    // What other calls were reading: theirs once they store it (or a change
    // reported since drops it, and a later call reads it).
    if (!awaited.empty() && TEST_HOOKS.awaiting) TEST_HOOKS.awaiting();
    for (const std::size_t i : awaited) {
      stored_.wait(lock, [&] {
        const Kept<T>* kept = files.find(ids[i]);
        return kept == nullptr || kept->ticket == 0;
      });
      const Kept<T>* kept = files.find(ids[i]);
      if (kept != nullptr && kept->done) out[i] = kept->value;
    }
    return out;
  }

  // The epoch an entry read now is good for: the folder's, while the folder
  // is watched; else 0.
  std::uint64_t trusted_epoch(Folder folder) const { return watched_[folder] ? epochs_[folder] : 0; }

  const fs::path& folder_path(Folder folder) const { return folder == kNotes ? notes_dir_ : transcripts_dir_; }

  fs::path index_path() const { return notes_dir_.parent_path() / LIBRARY_INDEX_NAME; }

  // Under the lock, when the watch was just made and polled once: the
  // records of the index, each kept until a look at its file shows another
  // stamp; the rest waits for the first call that asks for it. The pieces
  // are filed under the least name each holds; pieces whose names overlap
  // (a crash between the writing of a piece and the removal of the one it
  // replaced) are written anew as one.
  void take_index() {
    pieces_.clear();
    pieces_.emplace("", Piece{});
    touched_.clear();
    doomed_.clear();
    generation_ = 0;
    ++era_;
    auto stored = read_library_index(index_path());
    if (!stored) return;  // made anew as the library is read
    doomed_ = std::move(stored->others);
    struct Span {
      std::string least, most;
      std::size_t piece;
    };
    std::vector<Span> spans;
    for (std::size_t p = 0; p < stored->pieces.size(); ++p) {
      const StoredPiece& piece = stored->pieces[p];
      generation_ = std::max(generation_, piece.generation);
      std::optional<Span> span;
      const auto widen = [&](const auto& files) {
        for (const auto& file : files) {
          if (!span) span = Span{file.name, file.name, p};
          span->least = std::min(span->least, file.name);
          span->most = std::max(span->most, file.name);
        }
      };
      widen(piece.index.records);
      widen(piece.index.rosters);
      widen(piece.index.speakers);
      widen(piece.index.notes);
      if (span) {
        spans.push_back(std::move(*span));
      } else {
        doomed_.push_back(piece.file);  // holds nothing
      }
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.least < b.least; });
    std::string most;
    for (std::size_t s = 0; s < spans.size(); ++s) {
      const StoredPiece& piece = stored->pieces[spans[s].piece];
      if (s > 0 && spans[s].least <= most) {
        // Overlaps the piece before: one piece, written anew.
        Piece& before = std::prev(pieces_.end())->second;
        before.files.push_back(piece.file);
        before.bytes += piece.bytes;
        touched_.insert(spans[s].least);
      } else {
        pieces_.insert_or_assign(s == 0 ? std::string() : spans[s].least, Piece{{piece.file}, piece.bytes});
      }
      most = std::max(most, spans[s].most);
    }
    LibraryIndex index = merge_library_pieces(stored->pieces);
    index_ids_.reserve(index.records.size());
    for (auto& file : index.records) {
      index_ids_.push_back(file.value->id);
      if (file.value->id != file.name) misnamed_.insert(file.name);
      records_.insert_or_assign(std::move(file.name), RecordEntry{file.stamp, file.hash, true, std::move(file.value)});
    }
    pending_rosters_ = {std::move(index.rosters), true};
    pending_speakers_ = {std::move(index.speakers), true};
    pending_notes_ = {std::move(index.notes), true};
    if (!touched_.empty()) index_wanted_.notify_one();
  }

  // Under the lock, at the first call that asks for a kind since the index
  // was taken: of each meeting of the index, what the index holds whose file
  // shows the stamp it was made from, or the word that the file is not
  // there; and, where the file shows another stamp, what the index holds
  // kept for the read that follows, which keeps it when the file's bytes are
  // still those it was made from (a copy). The files are looked at after the
  // watch was made, so a file changed before the look shows it, and one
  // changed after is reported (where the folder is watched; elsewhere every
  // entry is looked at again before it counts).
  template <typename T>
  void take_pending(ById<T> files, Pending<T>& pending, const FileKind& kind) {
    if (!pending.waiting) return;
    pending.waiting = false;
    const Folder folder = kind.folder;
    std::unordered_map<std::string_view, IndexedFile<T>*> by_id;
    for (auto& file : pending.entries) by_id.emplace(file.name, &file);
    std::vector<std::string> names;
    std::vector<std::string_view> looked;
    names.reserve(index_ids_.size());
    looked.reserve(index_ids_.size());
    for (const std::string& id : index_ids_) {
      if (files.contains(id)) continue;  // read since
      // The file path_of names, of an id that names one (session/files.h).
      std::string name = id + std::string(kind.suffix);
      if (is_plain_session_id(id) && is_plain_file_name(name)) {
        names.push_back(std::move(name));
        looked.push_back(id);
      }
    }
    const auto looks = looks_in(folder_path(folder), names);
    meetings_.reserve(std::max(meetings_.size(), looked.size()));
    for (std::size_t i = 0; i < looked.size(); ++i) {
      const std::optional<Look>& now = looks[i];
      const auto entry = by_id.find(looked[i]);
      const bool indexed = entry != by_id.end();
      const bool same = now && indexed && entry->second->stamp == now->stamp;
      // Another stamp at another size: other bytes, read when asked for.
      if (now && !same && !(indexed && entry->second->stamp.size == now->stamp.size)) continue;
      Kept<T>& kept = files[looked[i]];
      kept.stamp = now ? std::optional(indexed ? entry->second->stamp : now->stamp) : std::nullopt;
      kept.hash = indexed ? entry->second->hash : ContentHash{};
      kept.settled = true;
      kept.epoch = same || !now ? trusted_epoch(folder) : 0;
      kept.value = now ? std::move(entry->second->value) : nullptr;
      kept.shared = now && now->names > 1;
      kept.done = true;
    }
    pending.entries.clear();
    pending.entries.shrink_to_fit();
    // The index's ids served the looks of the three kinds; once all are done they are not needed.
    if (!pending_rosters_.waiting && !pending_speakers_.waiting && !pending_notes_.waiting) {
      index_ids_.clear();
      index_ids_.shrink_to_fit();
    }
  }

  // The pieces that hold a name touched since the last write, each to be
  // written anew with what is kept of its names now: a small one together
  // with the piece after it.
  struct Group {
    std::vector<std::string> pieces;  // the names they are filed under, in order
    LibraryIndex index;
  };
  std::vector<Group> touched_groups() {
    std::set<std::string_view> chosen;
    for (const std::string& name : touched_) chosen.insert(piece_at(name)->first);
    std::vector<Group> groups;
    for (auto it = pieces_.begin(); it != pieces_.end();) {
      if (!chosen.contains(it->first)) {
        ++it;
        continue;
      }
      Group group;
      group.pieces.push_back(it->first);
      const bool small = it->second.bytes < PIECE_BYTES.load() / 4;
      ++it;
      if (small && it != pieces_.end()) {
        group.pieces.push_back(it->first);
        ++it;
      }
      groups.push_back(std::move(group));
    }
    return groups;
  }

  // The piece a name's entries are in.
  std::map<std::string, Piece, std::less<>>::iterator piece_at(std::string_view name) {
    return std::prev(pieces_.upper_bound(name));
  }

  // Under the lock: what is kept now of the names of each group's pieces and
  // can be trusted later. What is read through the user's own link stays
  // out: the index's entries are trusted as the watch's folder is, and a
  // link's target changes unseen. Only the entries of meetings that are
  // still there go in: a meeting removed while its folder was not watched
  // leaves nothing behind. The index's entries no call has asked for yet go
  // back as they came.
  void fill(std::vector<Group>& groups) {
    if (groups.empty()) return;
    // Each piece chosen, to its group.
    std::map<std::string_view, std::size_t> group_of;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (const std::string& lo : groups[g].pieces) group_of.emplace(lo, g);
    }
    const auto target = [&](std::string_view name) -> LibraryIndex* {
      const auto at = group_of.find(piece_at(name)->first);
      return at == group_of.end() ? nullptr : &groups[at->second].index;
    };
    for (const auto& [stem, entry] : records_) {
      if (!entry.settled || !entry.record || entry.linked) continue;
      if (LibraryIndex* into = target(stem)) into->records.push_back({stem, entry.stamp, entry.hash, entry.record});
    }
    const auto take = [&](auto files, const auto& pending, auto kind) {
      files.each([&](const std::string& id, const auto& kept) {
        if (!kept.done || !kept.settled || kept.linked || !kept.stamp || !kept.value || !records_.contains(id)) return;
        if (LibraryIndex* into = target(id)) (into->*kind).push_back({id, *kept.stamp, kept.hash, kept.value});
      });
      if (!pending.waiting) return;
      for (const auto& file : pending.entries) {
        if (files.contains(file.name) || !records_.contains(file.name)) continue;
        if (LibraryIndex* into = target(file.name)) (into->*kind).push_back(file);
      }
    };
    take(roster_files(), pending_rosters_, &LibraryIndex::rosters);
    take(speaker_files(), pending_speakers_, &LibraryIndex::speakers);
    take(note_files(), pending_notes_, &LibraryIndex::notes);
  }

  // A name whose entries changed, for the next write of the index.
  void touch(std::string_view name) {
    ++touches_;
    if (touched_.emplace(name).second) index_wanted_.notify_one();
  }

  void forget_all() {
    index_ids_.clear();
    pending_rosters_ = {};
    pending_speakers_ = {};
    pending_notes_ = {};
    records_.clear();
    linked_records_.clear();
    misnamed_.clear();
    records_known_ = false;
    meetings_.clear();
    pieces_.clear();
    touched_.clear();
    doomed_.clear();
    ++era_;
    for (auto& e : epochs_) ++e;
  }

  // Under the lock: follows a change of profile folder, takes the changes the
  // kernel reported, and brings the records up to date.
  void follow_changes() {
    fs::path notes = config::notes_dir();
    fs::path transcripts = config::transcripts_dir();
    bool fresh = false;
    if (!watch_ || notes != notes_dir_ || transcripts != transcripts_dir_) {
      notes_dir_ = std::move(notes);
      transcripts_dir_ = std::move(transcripts);
      watch_.emplace(std::vector<fs::path>{notes_dir_, transcripts_dir_});
      forget_all();
      fresh = true;
    }
    DirWatch::Changes changes = watch_->poll();
    for (std::size_t f = 0; f < 2; ++f) {
      if (changes.lost[f]) ++epochs_[f];
      watched_[f] = watch_->watching(f);
    }
    if (fresh) take_index();
    const auto stem = [](std::string_view name, std::string_view suffix) -> std::optional<std::string_view> {
      if (!name.ends_with(suffix)) return std::nullopt;
      return name.substr(0, name.size() - suffix.size());
    };
    for (const auto& [folder, name] : changes.names) {
      if (folder == kNotes) {
        if (auto id = stem(name, ".private.md")) note_files().erase(*id);
        if (has_json_extension(name)) dirty_records_.insert(name.substr(0, name.size() - 5));
      } else {
        if (auto id = stem(name, ".participants.json")) roster_files().erase(*id);
        if (auto id = stem(name, ".json")) speaker_files().erase(*id);
      }
    }
    if (!records_known_ || changes.lost[kNotes] || !watched_[kNotes]) {
      rescan_records();
    } else {
      std::set<std::string> stems(dirty_records_.begin(), dirty_records_.end());
      // Records read through the user's own links or with other names, looked at every time.
      std::vector<RecordMap::iterator> looked;
      std::vector<std::string> names;
      for (auto it = linked_records_.begin(); it != linked_records_.end();) {
        const auto at = records_.find(*it);
        if (at == records_.end() || !(at->second.linked || at->second.shared)) {
          it = linked_records_.erase(it);
          continue;
        }
        looked.push_back(at);
        names.push_back(*it + ".json");
        ++it;
      }
      const auto looks = looks_in(notes_dir_, names);
      for (std::size_t j = 0; j < looked.size(); ++j) {
        RecordEntry& entry = looked[j]->second;
        if (entry.settled && looks[j] && looks[j]->stamp == entry.stamp) {
          entry.shared = looks[j]->names > 1;
        } else {
          stems.insert(looked[j]->first);
        }
      }
      reread_records(std::vector<std::string>(stems.begin(), stems.end()));
    }
    dirty_records_.clear();
  }

  // Every record file again: kept when it shows the stamp it was read with
  // (and had settled), else read again.
  void rescan_records() {
    std::vector<std::string> stems = json_stems_in(notes_dir_);
    // In the records' order, so the two are walked side by side: a record
    // whose file is not listed goes, and the kept entry of each listed one
    // is found on the way.
    std::sort(stems.begin(), stems.end(), records_.key_comp());
    std::vector<RecordMap::iterator> kept(stems.size(), records_.end());
    auto at = records_.begin();
    const auto gone = [&](RecordMap::iterator it) {
      if (it->second.settled) touch(it->first);
      linked_records_.erase(it->first);
      return records_.erase(it);
    };
    for (std::size_t i = 0; i < stems.size(); ++i) {
      while (at != records_.end() && records_.key_comp()(at->first, stems[i])) at = gone(at);
      if (at != records_.end() && at->first == stems[i]) kept[i] = at++;
    }
    while (at != records_.end()) at = gone(at);
    // The looks at the files whose records can be kept, all at once.
    std::vector<std::size_t> looked;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < stems.size(); ++i) {
      if (kept[i] == records_.end() || !kept[i]->second.settled) continue;
      looked.push_back(i);
      names.push_back(stems[i] + ".json");
    }
    const auto looks = looks_in(notes_dir_, names);
    std::vector<bool> same(stems.size(), false);
    for (std::size_t j = 0; j < looked.size(); ++j) {
      RecordEntry& entry = kept[looked[j]]->second;
      same[looked[j]] = looks[j] && looks[j]->stamp == entry.stamp;
      if (!same[looked[j]]) continue;
      entry.shared = looks[j]->names > 1;
      if (entry.shared) linked_records_.insert(stems[looked[j]]);
    }
    std::vector<std::string> stale;
    for (std::size_t i = 0; i < stems.size(); ++i) {
      if (!same[i]) stale.push_back(std::move(stems[i]));
    }
    reread_records(stale);
    records_known_ = true;
  }

  // Under the lock: the record files of `stems` read again, several at once;
  // a record whose file holds the bytes it was made from is kept as it is.
  void reread_records(const std::vector<std::string>& stems) {
    struct Job {
      RecordMap::iterator before;
      Read read;
      SharedRecord record;
    };
    std::vector<Job> jobs(stems.size());
    for (std::size_t i = 0; i < stems.size(); ++i) jobs[i].before = records_.find(stems[i]);
    in_parallel<ReadRoom>(stems.size(), kReaders, false, [&](std::size_t i, ReadRoom& room) {
      Job& job = jobs[i];
      const bool kept = job.before != records_.end();
      job.read = read_file(notes_dir_ / (stems[i] + ".json"), settle_,
                           kept ? std::optional(job.before->second.hash) : std::nullopt, room);
      if (!job.read.stamp) return;
      if (kept && job.before->second.hash == job.read.hash) {
        job.record = job.before->second.record;
      } else {
        ++VALUES_MADE;
        if (auto record = parse_session_record(job.read.text)) {
          job.record = std::make_shared<const SessionRecord>(std::move(record).value());
        }
      }
      job.read.text = {};
    });
    for (std::size_t i = 0; i < stems.size(); ++i) {
      Job& job = jobs[i];
      const std::string& stem = stems[i];
      const Read& read = job.read;
      // What the index holds changes: an entry that can go in it, or the file of one that is gone.
      const bool was_settled = job.before != records_.end() && job.before->second.settled;
      if ((read.stamp && read.settled) || (!read.stamp && was_settled)) touch(stem);
      if (!read.stamp) {
        if (job.before != records_.end()) records_.erase(job.before);
        linked_records_.erase(stem);
        continue;
      }
      RecordEntry entry{*read.stamp, read.hash, read.settled, job.record, read.linked, read.shared};
      if (read.linked || read.shared) {
        linked_records_.insert(stem);
      } else {
        linked_records_.erase(stem);
      }
      if (job.record && job.record->id != stem) misnamed_.insert(stem);
      if (job.before != records_.end()) {
        job.before->second = std::move(entry);
      } else {
        records_.insert_or_assign(stem, std::move(entry));
      }
    }
  }

  static Roster derive_roster(std::string_view text) {
    auto roster = participant_roster_of(text);
    return roster ? Roster(PackedNames(*roster)) : std::nullopt;
  }
  static PackedNames derive_speakers(std::string_view text) { return PackedNames(transcript_speakers_of_utf8(text)); }
  static std::string derive_notes(std::string_view text) { return std::string(text); }
  static inline const FileKind kRostersKind{kTranscripts, participants_path, ".participants.json"};
  static inline const FileKind kSpeakersKind{kTranscripts, transcript_json_path, ".json"};
  static inline const FileKind kNotesKind{kNotes, private_notes_path, ".private.md"};

  ById<Roster> roster_files() { return {meetings_, &MeetingFiles::roster}; }
  ById<PackedNames> speaker_files() { return {meetings_, &MeetingFiles::speakers}; }
  ById<std::string> note_files() { return {meetings_, &MeetingFiles::notes}; }

  static constexpr auto kIndexWriteDelay = std::chrono::seconds(2);
  static constexpr auto kIndexWriteDelayMost = std::chrono::seconds(20);
  static constexpr auto kIndexRetryDelay = std::chrono::seconds(30);

  std::mutex mutex_;
  std::condition_variable stored_;  // a call stored what it read
  std::mutex write_mutex_;  // one write of the index at a time; taken before mutex_
  std::condition_variable index_wanted_;
  bool writer_started_ = false;
  std::chrono::nanoseconds settle_ = FILE_CACHE_SETTLE;
  fs::path notes_dir_, transcripts_dir_;
  std::optional<DirWatch> watch_;
  bool watched_[2] = {false, false};
  std::uint64_t epochs_[2] = {1, 1};
  std::uint64_t tickets_ = 0;
  RecordMap records_;
  bool records_known_ = false;
  // The stems of the records read through the user's own links or with
  // other names (some may have gone since, or be read straight now).
  std::set<std::string> linked_records_;
  // The stems whose record carried another id when read (some may have gone or changed since).
  std::set<std::string> misnamed_;
  std::unordered_set<std::string> dirty_records_;
  // By meeting id.
  Meetings meetings_;
  // What the index holds beyond the records, until a call asks for it; and
  // the ids of the index's records.
  Pending<Roster> pending_rosters_;
  Pending<PackedNames> pending_speakers_;
  Pending<std::string> pending_notes_;
  std::vector<std::string> index_ids_;
  // The index's pieces, by the name each is filed under (the first under ""),
  // the names whose entries changed since they were written, the files no
  // piece needs, the generation of the newest piece, and the count of the
  // starts over (a write begun before one is dropped).
  std::map<std::string, Piece, std::less<>> pieces_;
  std::set<std::string, std::less<>> touched_;
  std::uint64_t touches_ = 0;  // how many times a name was touched, for the writer to see a burst go on
  std::vector<std::string> doomed_;
  std::uint64_t generation_ = 0;
  std::uint64_t era_ = 0;
};

Library& library() {
  static Library* const instance = new Library();  // never destroyed: used until the process ends
  return *instance;
}

}  // namespace

std::vector<SharedRecord> library_records() { return library().records(); }

std::vector<SharedRecord> library_records(const std::vector<std::string>& ids) { return library().records(ids); }

std::vector<std::shared_ptr<const std::optional<PackedNames>>> library_packed_rosters(
    const std::vector<std::string_view>& ids) {
  return library().rosters(ids);
}

std::vector<std::shared_ptr<const PackedNames>> library_packed_speakers(const std::vector<std::string_view>& ids) {
  return library().speakers(ids);
}

std::vector<std::optional<std::vector<std::string>>> library_rosters(const std::vector<std::string_view>& ids) {
  std::vector<std::optional<std::vector<std::string>>> out;
  out.reserve(ids.size());
  for (const auto& roster : library().rosters(ids)) {
    out.push_back(roster && *roster ? std::optional((*roster)->unpack()) : std::nullopt);
  }
  return out;
}

std::vector<std::vector<std::string>> library_speakers(const std::vector<std::string_view>& ids) {
  std::vector<std::vector<std::string>> out;
  out.reserve(ids.size());
  for (const auto& speakers : library().speakers(ids)) {
    out.push_back(speakers ? speakers->unpack() : Names());
  }
  return out;
}

std::vector<std::shared_ptr<const std::string>> library_private_notes(const std::vector<std::string_view>& ids) {
  return library().notes(ids);
}

std::vector<std::optional<FileStamp>> library_transcript_stamps(const std::vector<std::string_view>& ids) {
  return library().transcript_stamps(ids);
}

std::vector<std::optional<FileVersion>> library_transcript_versions(const std::vector<std::string_view>& ids,
                                                                    bool spare, bool unsettled) {
  return library().transcript_versions(ids, spare, unsettled);
}

std::optional<std::vector<std::string>> library_roster(std::string_view id) { return library_rosters({id})[0]; }

std::vector<std::string> library_speakers(std::string_view id) { return library_speakers(std::vector{id})[0]; }

std::shared_ptr<const std::string> library_private_notes(std::string_view id) {
  return library_private_notes(std::vector{id})[0];
}

void set_file_caches_settle(std::chrono::nanoseconds settle) { library().set_settle(settle); }

void start_library_index_writer() { library().start_index_writer(); }

void warm_library() {
  const auto records = library_records();
  // In batches, read at the lowest priority: nobody waits for the warm-up
  // itself, and a caller meanwhile reads what it needs at its own.
  constexpr std::size_t kBatch = 256;
  std::vector<std::string_view> ids;
  for (std::size_t at = 0; at < records.size(); at += kBatch) {
    ids.clear();
    for (std::size_t i = at; i < std::min(records.size(), at + kBatch); ++i) ids.push_back(records[i]->id);
    (void)library().rosters(ids, true);
    (void)library().speakers(ids, true);
    (void)library().notes(ids, true);
  }
}

Status write_library_index_now() { return library().write_index(); }

void set_library_piece_bytes(std::size_t bytes) { PIECE_BYTES = bytes == 0 ? kPieceBytes : bytes; }

void set_library_test_hooks(LibraryTestHooks hooks) { TEST_HOOKS = std::move(hooks); }

std::size_t library_file_reads() { return FILE_READS.load(); }

std::size_t library_values_made() { return VALUES_MADE.load(); }

}  // namespace orlavine::session
