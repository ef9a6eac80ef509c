#include "session/file_caches.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "config/paths.h"
#include "core/dir_watch.h"
#include "core/file_cache.h"
#include "core/fs.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/transcript.h"

namespace orlavine::session {
namespace {

namespace fs = std::filesystem;

enum Folder : std::size_t { kNotes = 0, kTranscripts = 1 };

std::atomic<std::size_t> FILE_READS{0};

// "json" after the last dot, when that dot is not the name's first character.
bool has_json_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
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
  bool settled = false;
  std::uint64_t epoch = 0;         // the folder's watch epoch it is good for; 0: look at the file
  std::shared_ptr<const T> value;  // null: the file could not be read
  std::uint64_t ticket = 0;        // the read in flight that may store here
  bool done = false;
  // Read through the user's own link: a change of what it leads to is no
  // change in the watched folder, so its stamp is looked at every time.
  bool linked = false;
};

struct RecordEntry {
  FileStamp stamp;
  bool settled = false;
  SharedRecord record;  // null: the file does not read as a record
  bool linked = false;  // read through the user's own link (Kept::linked)
};

using Names = std::vector<std::string>;
using Roster = std::optional<Names>;

// Looked up by a meeting id's view, without making a string of it.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
template <typename T>
using ById = std::unordered_map<std::string, Kept<T>, IdHash, std::equal_to<>>;
using PathOf = Result<fs::path> (*)(std::string_view);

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

  std::vector<std::shared_ptr<const Roster>> rosters(const std::vector<std::string_view>& ids) {
    return get<Roster>(rosters_, kTranscripts, ids, participants_path,
                       [](std::string_view text) { return participant_roster_of(text); });
  }
  std::vector<std::shared_ptr<const Names>> speakers(const std::vector<std::string_view>& ids) {
    return get<Names>(speakers_, kTranscripts, ids, transcript_json_path,
                      [](std::string_view text) { return transcript_speakers_of(text); });
  }
  std::vector<std::shared_ptr<const std::string>> notes(const std::vector<std::string_view>& ids) {
    return get<std::string>(notes_, kNotes, ids, private_notes_path, [](std::string_view text) { return std::string(text); });
  }

  void set_settle(std::chrono::nanoseconds settle) {
    std::lock_guard lock(mutex_);
    settle_ = settle;
    forget_all();
  }

 private:
  // The values of many files, the reported changes taken once for all.
  template <typename T>
  std::vector<std::shared_ptr<const T>> get(ById<T>& files, Folder folder, const std::vector<std::string_view>& ids,
                                            PathOf path_of, const std::function<T(std::string_view)>& derive) {
    std::vector<std::shared_ptr<const T>> out;
    out.reserve(ids.size());
    std::unique_lock lock(mutex_);
    follow_changes();
    for (std::string_view id : ids) out.push_back(fetch(lock, files, folder, id, path_of, derive));
    return out;
  }

  // The value kept for `path` in `files` when it can be trusted or its file
  // shows the same settled stamp; else the file is read, outside the lock,
  // and kept unless a change to it was reported meanwhile.
  template <typename T>
  std::shared_ptr<const T> fetch(std::unique_lock<std::mutex>& lock, ById<T>& files, Folder folder,
                                 std::string_view id, PathOf path_of, const std::function<T(std::string_view)>& derive) {
    auto it = files.find(id);
    if (it != files.end() && it->second.done && !it->second.linked && it->second.epoch != 0 &&
        it->second.epoch == trusted_epoch(folder)) {
      return it->second.value;
    }
    // An id that names no file of its own reads as no file.
    auto made = path_of(id);
    const fs::path path = made ? std::move(made).value() : fs::path();
    const std::string key(id);
    if (it != files.end() && it->second.done) {
      Kept<T>& kept = it->second;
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
    it = files.find(key);
    // Gone: a change was reported since the read began. Another ticket: a later read will store.
    if (it != files.end() && it->second.ticket == ticket) {
      Kept<T>& kept = it->second;
      kept.stamp = read.text ? std::optional<FileStamp>(read.text->stamp) : std::nullopt;
      kept.settled = read.settled;
      kept.epoch = epoch == trusted_epoch(folder) ? epoch : 0;
      kept.value = value;
      kept.done = true;
      kept.linked = read.linked;
    }
    return value;
  }

  // The epoch an entry read now is good for: the folder's, while the folder
  // is watched; else 0.
  std::uint64_t trusted_epoch(Folder folder) const { return watched_[folder] ? epochs_[folder] : 0; }

  void forget_all() {
    records_.clear();
    records_known_ = false;
    rosters_.clear();
    speakers_.clear();
    notes_.clear();
    for (auto& e : epochs_) ++e;
  }

  // Under the lock: follows a change of profile folder, takes the changes the
  // kernel reported, and brings the records up to date.
  void follow_changes() {
    fs::path notes = config::notes_dir();
    fs::path transcripts = config::transcripts_dir();
    if (!watch_ || notes != notes_dir_ || transcripts != transcripts_dir_) {
      notes_dir_ = std::move(notes);
      transcripts_dir_ = std::move(transcripts);
      watch_.emplace(std::vector<fs::path>{notes_dir_, transcripts_dir_});
      forget_all();
    }
    DirWatch::Changes changes = watch_->poll();
    for (std::size_t f = 0; f < 2; ++f) {
      if (changes.lost[f]) ++epochs_[f];
      watched_[f] = watch_->watching(f);
    }
    const auto stem = [](std::string_view name, std::string_view suffix) -> std::optional<std::string_view> {
      if (!name.ends_with(suffix)) return std::nullopt;
      return name.substr(0, name.size() - suffix.size());
    };
    for (const auto& [folder, name] : changes.names) {
      if (folder == kNotes) {
        if (auto id = stem(name, ".private.md")) notes_.erase(std::string(*id));
        if (has_json_extension(name)) dirty_records_.insert(name.substr(0, name.size() - 5));
      } else {
        if (auto id = stem(name, ".participants.json")) rosters_.erase(std::string(*id));
        if (auto id = stem(name, ".json")) speakers_.erase(std::string(*id));
      }
    }
    if (!records_known_ || changes.lost[kNotes] || !watched_[kNotes]) {
      rescan_records();
    } else {
      for (const std::string& stem : dirty_records_) reread_record(stem, std::nullopt);
      for (auto it = records_.begin(); it != records_.end();) {
        const auto at = it++;  // a reread that finds nothing erases it
        if (at->second.linked && !same_settled_stamp(at->first, at->second)) reread_record(at->first, at);
      }
    }
    dirty_records_.clear();
  }

  // Every record file again: kept when it shows the stamp it was read with
  // (and had settled), else read again.
  void rescan_records() {
    std::vector<std::string> stems;
    std::error_code ec;
    fs::directory_iterator it(notes_dir_, ec);
    if (!ec) {
      for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (has_json_extension(name)) stems.push_back(name.substr(0, name.size() - 5));
      }
    }
    std::unordered_set<std::string> present(stems.begin(), stems.end());
    std::erase_if(records_, [&](const auto& entry) { return !present.contains(entry.first); });
    for (const std::string& stem : stems) {
      const auto kept = records_.find(stem);
      if (kept != records_.end() && same_settled_stamp(stem, kept->second)) continue;
      reread_record(stem, kept);
    }
    records_known_ = true;
  }

  // Whether a record file shows the stamp it was read with, and had settled.
  bool same_settled_stamp(const std::string& stem, const RecordEntry& kept) const {
    if (!kept.settled) return false;
    const auto now = file_stamp(notes_dir_ / (stem + ".json"));
    return now && *now == kept.stamp;
  }

  void reread_record(const std::string& stem, std::optional<std::map<std::string, RecordEntry>::iterator> at) {
    Read read = read_file(notes_dir_ / (stem + ".json"), settle_);
    if (!read.text) {
      records_.erase(stem);
      return;
    }
    RecordEntry entry{read.text->stamp, read.settled, nullptr, read.linked};
    if (auto record = parse_session_record(read.text->text)) {
      entry.record = std::make_shared<const SessionRecord>(std::move(record).value());
    }
    if (at && *at != records_.end()) {
      (*at)->second = std::move(entry);
    } else {
      records_.insert_or_assign(stem, std::move(entry));
    }
  }

  std::mutex mutex_;
  std::chrono::nanoseconds settle_ = FILE_CACHE_SETTLE;
  fs::path notes_dir_, transcripts_dir_;
  std::optional<DirWatch> watch_;
  bool watched_[2] = {false, false};
  std::uint64_t epochs_[2] = {1, 1};
  std::uint64_t tickets_ = 0;
  // Newest first: the names compared without ".json", so that a legacy id
  // comes after the millisecond ids of its own second.
  std::map<std::string, RecordEntry, std::greater<>> records_;
  bool records_known_ = false;
  std::unordered_set<std::string> dirty_records_;
  // By meeting id.
  ById<Roster> rosters_;
  ById<Names> speakers_;
  ById<std::string> notes_;
};

Library& library() {
  static Library* const instance = new Library();  // never destroyed: used until the process ends
  return *instance;
}

}  // namespace

std::vector<SharedRecord> library_records() { return library().records(); }

std::vector<std::optional<std::vector<std::string>>> library_rosters(const std::vector<std::string_view>& ids) {
  std::vector<std::optional<std::vector<std::string>>> out;
  out.reserve(ids.size());
  for (const auto& roster : library().rosters(ids)) {
    out.push_back(roster ? *roster : std::nullopt);
  }
  return out;
}

std::vector<std::vector<std::string>> library_speakers(const std::vector<std::string_view>& ids) {
  std::vector<std::vector<std::string>> out;
  out.reserve(ids.size());
  for (const auto& speakers : library().speakers(ids)) {
    out.push_back(speakers ? *speakers : Names());
  }
  return out;
}

std::vector<std::shared_ptr<const std::string>> library_private_notes(const std::vector<std::string_view>& ids) {
  return library().notes(ids);
}

std::optional<std::vector<std::string>> library_roster(std::string_view id) { return library_rosters({id})[0]; }

std::vector<std::string> library_speakers(std::string_view id) { return library_speakers(std::vector{id})[0]; }

std::shared_ptr<const std::string> library_private_notes(std::string_view id) {
  return library_private_notes(std::vector{id})[0];
}

void set_file_caches_settle(std::chrono::nanoseconds settle) { library().set_settle(settle); }

std::size_t library_file_reads() { return FILE_READS.load(); }

}  // namespace orlavine::session
