#include "session/file_caches.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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
#include "core/dir_watch.h"
#include "core/file_cache.h"
#include "core/fs.h"
#include "core/log.h"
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

constexpr std::string_view INDEX_LOG_AREA = "library";
constexpr std::string_view INDEX_WRITE_FAILED_LOG = "não foi possível gravar o índice da biblioteca: {}";

// "json" after the last dot, when that dot is not the name's first character.
bool has_json_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

// The stamps of the files `names` of `folder` (none where a file cannot be
// looked at), looked at through one descriptor of the folder, many at a
// time: on a cold disk each look waits for the disk, and many looks at once
// share the waits.
std::vector<std::optional<FileStamp>> stamps_in(const fs::path& folder, const std::vector<std::string>& names) {
  constexpr std::size_t kLookers = 16;
  constexpr std::size_t kFilesPerLooker = 256;
  std::vector<std::optional<FileStamp>> out(names.size());
  auto opened = open_folder(folder);
  if (!opened) return out;
  const Fd at = std::move(*opened);
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> lookers;
  for (std::size_t t = 0; t < std::min(kLookers, names.size() / kFilesPerLooker + 1); ++t) {
    lookers.emplace_back([&] {
      for (std::size_t i = next++; i < names.size(); i = next++) out[i] = file_stamp_at(at.get(), names[i].c_str());
    });
  }
  lookers.clear();  // joined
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

// One file's text read, with its stamp and whether it had settled.
struct Read {
  std::optional<StampedText> text;  // none: the file could not be read
  bool settled = false;
  bool linked = false;  // the name is the user's own link
};

Read read_file(const fs::path& path, std::chrono::nanoseconds settle) {
  Read out;
  const auto read_at = std::chrono::system_clock::now();  // file times are real times
  auto read = read_stamped_text_file(path);
  ++FILE_READS;
  out.linked = is_own_link(path);
  if (!read) return out;
  out.settled = file_settled(read->stamp.changed_ns, read_at, settle);
  out.text = std::move(read).value();
  return out;
}

// What was made of one file, and how far it can be trusted.
template <typename T>
struct Kept {
  std::optional<FileStamp> stamp;  // none: the file could not be read
  std::shared_ptr<const T> value;  // null: the file could not be read
  std::uint64_t epoch = 0;         // the folder's watch epoch it is good for; 0: look at the file
  std::uint64_t ticket = 0;        // the read in flight that may store here
  bool settled = false;
  bool done = false;
  // Read through the user's own link: a change of what it leads to is no
  // change in the watched folder, so its stamp is looked at every time.
  bool linked = false;
  bool present = false;  // there is an entry (ById)
};

struct RecordEntry {
  FileStamp stamp;
  bool settled = false;
  SharedRecord record;  // null: the file does not read as a record
  bool linked = false;  // read through the user's own link (Kept::linked)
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

// The index's entries of one kind, until the first call that asks for that
// kind looks at their files.
template <typename T>
struct Pending {
  std::vector<IndexedFile<T>> entries;
  bool waiting = false;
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

  std::vector<std::shared_ptr<const Roster>> rosters(const std::vector<std::string_view>& ids) {
    return get<Roster>(roster_files(), pending_rosters_, {kTranscripts, participants_path, ".participants.json"}, ids,
                       [](std::string_view text) -> Roster {
                         auto roster = participant_roster_of(text);
                         return roster ? Roster(PackedNames(*roster)) : std::nullopt;
                       });
  }
  std::vector<std::shared_ptr<const PackedNames>> speakers(const std::vector<std::string_view>& ids) {
    return get<PackedNames>(speaker_files(), pending_speakers_, kSpeakersKind, ids, derive_speakers);
  }
  // The stamps the speakers' entries were made from, each entry brought up to date as speakers() does.
  std::vector<std::optional<FileStamp>> transcript_stamps(const std::vector<std::string_view>& ids) {
    std::vector<std::optional<FileStamp>> out;
    out.reserve(ids.size());
    std::unique_lock lock(mutex_);
    follow_changes();
    take_pending(speaker_files(), pending_speakers_, kSpeakersKind);
    const std::function<PackedNames(std::string_view)> derive = derive_speakers;
    for (std::string_view id : ids) {
      (void)fetch(lock, speaker_files(), kSpeakersKind.folder, id, kSpeakersKind.path_of, derive);
      const Kept<PackedNames>* kept = speaker_files().find(id);
      const bool trusted = kept != nullptr && kept->done && kept->settled && !kept->linked;
      out.push_back(trusted ? kept->stamp : std::nullopt);
    }
    return out;
  }
  std::vector<std::shared_ptr<const std::string>> notes(const std::vector<std::string_view>& ids) {
    return get<std::string>(note_files(), pending_notes_, {kNotes, private_notes_path, ".private.md"}, ids,
                            [](std::string_view text) { return std::string(text); });
  }

  void set_settle(std::chrono::nanoseconds settle) {
    std::lock_guard lock(mutex_);
    settle_ = settle;
    forget_all();
    watch_.reset();  // the next call starts over, from the index
  }

  // Writes the index of what is kept now, when it changed since the last
  // write; none when there is nothing to write it for.
  Status write_index() {
    std::unique_lock lock(mutex_);
    if (!watch_ || changes_ == written_) return {};
    const std::uint64_t changes = changes_;
    const fs::path path = index_path();
    LibraryIndex index = snapshot();
    lock.unlock();
    // A folder that is gone is not made again for the index.
    if (!fs::is_directory(path.parent_path())) return {};
    TRY(write_library_index(path, index));
    lock.lock();
    written_ = std::max(written_, changes);
    return {};
  }

  // Keeps the index up to date from now on: written a few seconds after what
  // is kept changes, so that a burst of changes makes one write.
  void start_index_writer() {
    std::lock_guard lock(mutex_);
    if (writer_started_) return;
    writer_started_ = true;
    std::thread([this] {
      for (;;) {
        {
          std::unique_lock lock(mutex_);
          index_wanted_.wait(lock, [&] { return watch_ && changes_ != written_; });
        }
        std::this_thread::sleep_for(kIndexWriteDelay);
        if (auto written = write_index(); !written) {
          logf(INDEX_LOG_AREA, fmt::runtime(INDEX_WRITE_FAILED_LOG), written.error().full_text());
          std::this_thread::sleep_for(kIndexRetryDelay);
        }
      }
    }).detach();  // runs until the process ends, like the library itself
  }

 private:
  // The values of many files, the reported changes taken once for all.
  template <typename T>
  std::vector<std::shared_ptr<const T>> get(ById<T> files, Pending<T>& pending, const FileKind& kind,
                                            const std::vector<std::string_view>& ids,
                                            const std::function<T(std::string_view)>& derive) {
    std::vector<std::shared_ptr<const T>> out;
    out.reserve(ids.size());
    std::unique_lock lock(mutex_);
    follow_changes();
    take_pending(files, pending, kind);
    for (std::string_view id : ids) out.push_back(fetch(lock, files, kind.folder, id, kind.path_of, derive));
    return out;
  }

  // The value kept for `path` in `files` when it can be trusted or its file
  // shows the same settled stamp; else the file is read, outside the lock,
  // and kept unless a change to it was reported meanwhile.
  template <typename T>
  std::shared_ptr<const T> fetch(std::unique_lock<std::mutex>& lock, ById<T> files, Folder folder,
                                 std::string_view id, PathOf path_of, const std::function<T(std::string_view)>& derive) {
    Kept<T>* found = files.find(id);
    if (found != nullptr && found->done && !found->linked && found->epoch != 0 &&
        found->epoch == trusted_epoch(folder)) {
      return found->value;
    }
    // An id that names no file of its own reads as no file.
    auto made = path_of(id);
    const fs::path path = made ? std::move(made).value() : fs::path();
    const std::string key(id);
    if (found != nullptr && found->done) {
      Kept<T>& kept = *found;
      const auto now = file_stamp(path);
      const bool same = kept.stamp ? now && *now == *kept.stamp && kept.settled : !now;
      if (same) {
        kept.epoch = trusted_epoch(folder);
        return kept.value;
      }
    }
    Kept<T>& slot = files[key];
    const std::uint64_t ticket = slot.ticket = ++tickets_;
    const std::uint64_t epoch = trusted_epoch(folder);
    const std::chrono::nanoseconds settle = settle_;
    lock.unlock();

    Read read = read_file(path, settle);
    std::shared_ptr<const T> value;
    if (read.text) value = std::make_shared<const T>(derive(read.text->text));

    lock.lock();
    follow_changes();
    Kept<T>* kept = files.find(key);
    // Gone: a change was reported since the read began. Another ticket: a later read will store.
    if (kept != nullptr && kept->ticket == ticket) {
      // What the index holds changes: an entry that can go in it, or one that may be there.
      if ((read.text && read.settled) || (kept->stamp && kept->settled)) {
        ++changes_;
        index_wanted_.notify_one();
      }
      kept->stamp = read.text ? std::optional<FileStamp>(read.text->stamp) : std::nullopt;
      kept->settled = read.settled;
      kept->epoch = epoch == trusted_epoch(folder) ? epoch : 0;
      kept->value = value;
      kept->done = true;
      kept->linked = read.linked;
    }
    return value;
  }

  // The epoch an entry read now is good for: the folder's, while the folder
  // is watched; else 0.
  std::uint64_t trusted_epoch(Folder folder) const { return watched_[folder] ? epochs_[folder] : 0; }

  fs::path index_path() const { return notes_dir_.parent_path() / LIBRARY_INDEX_NAME; }

  // Under the lock, when the watch was just made and polled once: the
  // records of the index, each kept until a look at its file shows another
  // stamp; the rest waits for the first call that asks for it.
  void take_index() {
    auto index = read_library_index(index_path());
    written_ = changes_;
    if (!index) {
      ++changes_;  // missing or unreadable: made anew once the library is read
      return;
    }
    index_ids_.reserve(index->records.size());
    for (auto& file : index->records) {
      index_ids_.push_back(file.value->id);
      if (file.value->id != file.name) misnamed_.insert(file.name);
      // The index holds them in this very order: each goes in at the end.
      records_.insert_or_assign(records_.end(), std::move(file.name),
                                RecordEntry{file.stamp, true, std::move(file.value)});
    }
    pending_rosters_ = {std::move(index->rosters), true};
    pending_speakers_ = {std::move(index->speakers), true};
    pending_notes_ = {std::move(index->notes), true};
  }

  // Under the lock, at the first call that asks for a kind since the index
  // was taken: of each meeting of the index, what the index holds whose file
  // shows the stamp it was made from, or the word that the file is not
  // there. The files are looked at after the watch was made, so a file
  // changed before the look shows it, and one changed after is reported
  // (where the folder is watched; elsewhere every entry is looked at again
  // before it counts).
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
    const auto stamps = stamps_in(folder == kNotes ? notes_dir_ : transcripts_dir_, names);
    meetings_.reserve(std::max(meetings_.size(), looked.size()));
    for (std::size_t i = 0; i < looked.size(); ++i) {
      const std::optional<FileStamp>& now = stamps[i];
      const auto entry = by_id.find(looked[i]);
      const bool same = now && entry != by_id.end() && entry->second->stamp == *now;
      if (now && !same) continue;  // read when asked for
      Kept<T>& kept = files[std::string(looked[i])];
      kept.stamp = now;
      kept.settled = true;
      kept.epoch = trusted_epoch(folder);
      kept.value = now ? std::move(entry->second->value) : nullptr;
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

  // Under the lock: what is kept now and can be trusted later, for the index.
  // What is read through the user's own link stays out: the index's entries
  // are trusted as the watch's folder is, and a link's target changes unseen.
  LibraryIndex snapshot() {
    LibraryIndex index;
    for (const auto& [stem, entry] : records_) {
      if (entry.settled && entry.record && !entry.linked) index.records.push_back({stem, entry.stamp, entry.record});
    }
    // Only of meetings that are still there: a meeting removed while its
    // folder was not watched leaves nothing behind in the index.
    // The index's entries no call has asked for yet go back as they came.
    const auto take = [&](auto files, const auto& pending, auto& out) {
      files.each([&](const std::string& id, const auto& kept) {
        if (kept.done && kept.settled && !kept.linked && kept.stamp && kept.value && records_.contains(id)) {
          out.push_back({id, *kept.stamp, kept.value});
        }
      });
      if (!pending.waiting) return;
      for (const auto& file : pending.entries) {
        if (!files.contains(file.name) && records_.contains(file.name)) out.push_back(file);
      }
    };
    take(roster_files(), pending_rosters_, index.rosters);
    take(speaker_files(), pending_speakers_, index.speakers);
    take(note_files(), pending_notes_, index.notes);
    // In the order of their names, so the same library always makes the same bytes.
    const auto by_name = [](auto& files) {
      std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    };
    by_name(index.rosters);
    by_name(index.speakers);
    by_name(index.notes);
    return index;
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
    if (!changes.names.empty()) ++changes_;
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
      for (const std::string& stem : dirty_records_) reread_record(stem, std::nullopt);
      // Records read through the user's own links, looked at every time.
      for (auto it = linked_records_.begin(); it != linked_records_.end();) {
        const auto at = records_.find(*it);
        if (at == records_.end() || !at->second.linked) {
          it = linked_records_.erase(it);
          continue;
        }
        ++it;
        if (!same_settled_stamp(at->first, at->second)) reread_record(at->first, at);  // may erase it
      }
    }
    dirty_records_.clear();
    if (changes_ != written_) index_wanted_.notify_one();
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
    bool gone = false;
    auto at = records_.begin();
    for (std::size_t i = 0; i < stems.size(); ++i) {
      while (at != records_.end() && records_.key_comp()(at->first, stems[i])) {
        at = records_.erase(at);
        gone = true;
      }
      if (at != records_.end() && at->first == stems[i]) kept[i] = at++;
    }
    if (at != records_.end()) {
      records_.erase(at, records_.end());
      gone = true;
    }
    if (gone) ++changes_;
    // The stamps of the files whose records can be kept, looked at all at once.
    std::vector<std::size_t> looked;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < stems.size(); ++i) {
      if (kept[i] == records_.end() || !kept[i]->second.settled) continue;
      looked.push_back(i);
      names.push_back(stems[i] + ".json");
    }
    const auto stamps = stamps_in(notes_dir_, names);
    std::vector<bool> same(stems.size(), false);
    for (std::size_t j = 0; j < looked.size(); ++j) {
      same[looked[j]] = stamps[j] && *stamps[j] == kept[looked[j]]->second.stamp;
    }
    for (std::size_t i = 0; i < stems.size(); ++i) {
      if (!same[i]) reread_record(stems[i], kept[i]);
    }
    records_known_ = true;
  }

  // Whether a record file shows the stamp it was read with, and had settled.
  bool same_settled_stamp(const std::string& stem, const RecordEntry& kept) const {
    if (!kept.settled) return false;
    const auto now = file_stamp(notes_dir_ / (stem + ".json"));
    return now && *now == kept.stamp;
  }

  void reread_record(const std::string& stem, std::optional<RecordMap::iterator> at) {
    Read read = read_file(notes_dir_ / (stem + ".json"), settle_);
    // What the index holds changes: an entry that can go in it, or one that may be there.
    if (const auto old = records_.find(stem); (read.text && read.settled) || (old != records_.end() && old->second.settled)) {
      ++changes_;
    }
    if (!read.text) {
      records_.erase(stem);
      return;
    }
    RecordEntry entry{read.text->stamp, read.settled, nullptr, read.linked};
    if (read.linked) linked_records_.insert(stem);
    if (auto record = parse_session_record(read.text->text)) {
      if (record->id != stem) misnamed_.insert(stem);
      entry.record = std::make_shared<const SessionRecord>(std::move(record).value());
    }
    if (at && *at != records_.end()) {
      (*at)->second = std::move(entry);
    } else {
      records_.insert_or_assign(stem, std::move(entry));
    }
  }

  static PackedNames derive_speakers(std::string_view text) { return PackedNames(transcript_speakers_of(text)); }
  static inline const FileKind kSpeakersKind{kTranscripts, transcript_json_path, ".json"};

  ById<Roster> roster_files() { return {meetings_, &MeetingFiles::roster}; }
  ById<PackedNames> speaker_files() { return {meetings_, &MeetingFiles::speakers}; }
  ById<std::string> note_files() { return {meetings_, &MeetingFiles::notes}; }

  static constexpr auto kIndexWriteDelay = std::chrono::seconds(2);
  static constexpr auto kIndexRetryDelay = std::chrono::seconds(30);

  std::mutex mutex_;
  std::condition_variable index_wanted_;
  bool writer_started_ = false;
  std::uint64_t changes_ = 0;  // changes to what is kept, counted
  std::uint64_t written_ = 0;  // the count the index on disk was written at
  std::chrono::nanoseconds settle_ = FILE_CACHE_SETTLE;
  fs::path notes_dir_, transcripts_dir_;
  std::optional<DirWatch> watch_;
  bool watched_[2] = {false, false};
  std::uint64_t epochs_[2] = {1, 1};
  std::uint64_t tickets_ = 0;
  RecordMap records_;
  bool records_known_ = false;
  // The stems of the records read through the user's own links (some may
  // have gone since, or be read straight now).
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

std::optional<std::vector<std::string>> library_roster(std::string_view id) { return library_rosters({id})[0]; }

std::vector<std::string> library_speakers(std::string_view id) { return library_speakers(std::vector{id})[0]; }

std::shared_ptr<const std::string> library_private_notes(std::string_view id) {
  return library_private_notes(std::vector{id})[0];
}

void set_file_caches_settle(std::chrono::nanoseconds settle) { library().set_settle(settle); }

void start_library_index_writer() { library().start_index_writer(); }

void warm_library() {
  const auto records = library_records();
  // In batches, so that a caller meanwhile waits for one batch at most.
  constexpr std::size_t kBatch = 256;
  std::vector<std::string_view> ids;
  for (std::size_t at = 0; at < records.size(); at += kBatch) {
    ids.clear();
    for (std::size_t i = at; i < std::min(records.size(), at + kBatch); ++i) ids.push_back(records[i]->id);
    (void)library().rosters(ids);
    (void)library().speakers(ids);
    (void)library().notes(ids);
  }
}

Status write_library_index_now() { return library().write_index(); }

std::size_t library_file_reads() { return FILE_READS.load(); }

}  // namespace orlavine::session
