#include "search/words_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "config/paths.h"
#include "core/allocator.h"
#include "core/background.h"
#include "core/file_version.h"
#include "core/log.h"
#include "core/record_log.h"
#include "core/task.h"
#include "search/words_pieces.h"
#include "session/file_caches.h"
#include "session/files.h"

namespace orlavine::search {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_AREA = "library";
constexpr std::string_view WRITE_FAILED_LOG = "não foi possível gravar o índice de palavras: {}";

constexpr std::string_view kPiecePrefix = "peca-";
constexpr std::string_view kLogName = "registo";
// Far more than the log ever holds before it goes into a piece.
constexpr std::size_t kLogLimit = std::size_t{64} << 20;

std::atomic<std::size_t> READS{0};
std::atomic<std::size_t> WRITTEN{0};

struct HashOfHash {
  std::size_t operator()(const ContentHash& hash) const {
    std::size_t v = 0;
    std::memcpy(&v, hash.bytes.data(), sizeof v);
    return v;
  }
};

std::string piece_name(std::uint64_t sequence) { return fmt::format("{}{:016x}", kPiecePrefix, sequence); }

std::optional<std::uint64_t> piece_sequence(std::string_view name) {
  if (!name.starts_with(kPiecePrefix) || name.size() != kPiecePrefix.size() + 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : name.substr(kPiecePrefix.size())) {
    if (c >= '0' && c <= '9') {
      v = v * 16 + static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = v * 16 + static_cast<std::uint64_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

// Only the user's own folder holds an index: reached, as make_own_dir reaches
// it, through nothing but the user's own link.
bool own_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (S_ISLNK(st.st_mode) && ::stat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// One place facts come from: a piece, or the log.
struct Source {
  fs::path path;
  std::optional<WordsPiece> piece;  // none: the log
  WordsFacts log_facts;
  std::vector<WordsPiece::Record> log_records;  // views of log_facts
  std::uint64_t bytes = 0;

  const std::vector<WordsPiece::Record>& records() const { return piece ? piece->records() : log_records; }
  std::size_t signature_count() const {
    return piece ? piece->signature_hashes().size() : log_facts.signatures.size();
  }
  const ContentHash& signature_hash(std::size_t row) const {
    return piece ? piece->signature_hashes()[row] : log_facts.signatures[row].hash;
  }
};

struct Index {
  std::vector<std::unique_ptr<Source>> sources;  // the pieces by sequence, then the log
  std::vector<fs::path> broken;                  // pieces that do not read whole, and names left by cut writes
  std::uint64_t next_sequence = 1;
  bool has_log() const { return !sources.empty() && !sources.back()->piece; }
};

// The pieces whose every block was read whole in this run, by name and stamp
// (a piece is never changed: another stamp is another file); and those a
// search found a block of that did not read whole, which the next refresh
// makes anew.
using CheckedKey = std::pair<std::string, std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>>;
std::mutex CHECKED_MUTEX;
std::set<CheckedKey> CHECKED;
std::set<std::string> DAMAGED;

void note_damaged(const fs::path& path) {
  std::lock_guard lock(CHECKED_MUTEX);
  DAMAGED.insert(path.string());
}

bool damaged(const fs::path& path) {
  std::lock_guard lock(CHECKED_MUTEX);
  return DAMAGED.erase(path.string()) > 0;
}

std::optional<CheckedKey> checked_key(const fs::path& path) {
  const auto stamp = file_stamp(path);
  if (!stamp) return std::nullopt;
  return std::make_pair(path.string(), std::make_tuple(stamp->device, stamp->inode, stamp->size, stamp->changed_ns));
}

// A piece just written from what is in memory: read whole as it is.
void note_checked(const fs::path& path) {
  if (const auto key = checked_key(path)) {
    std::lock_guard lock(CHECKED_MUTEX);
    CHECKED.insert(*key);
  }
}

bool checked_whole(const fs::path& path, const WordsPiece& piece) {
  const auto key = checked_key(path);
  if (!key) return false;
  {
    std::lock_guard lock(CHECKED_MUTEX);
    if (CHECKED.contains(*key)) return true;
  }
  if (!piece.signatures()) return false;
  std::lock_guard lock(CHECKED_MUTEX);
  CHECKED.insert(*key);
  return true;
}

// The index in `folder`. With `check_blocks`, a piece counts only once every
// block of it read whole (once in a run).
Index load_index(const fs::path& folder, bool check_blocks) {
  Index index;
  if (!own_folder(folder)) return index;
  std::vector<std::pair<std::uint64_t, std::string>> pieces;
  bool log = false;
  if (DIR* const listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (const auto sequence = piece_sequence(name)) {
        pieces.emplace_back(*sequence, name);
        index.next_sequence = std::max(index.next_sequence, *sequence + 1);
      } else if (name == kLogName) {
        log = true;
      } else if (name.ends_with(".tmp") &&
                 (piece_sequence(name.substr(0, name.size() - 4)) || name.substr(0, name.size() - 4) == kLogName)) {
        index.broken.push_back(folder / name);  // a write cut short
      }
    }
    ::closedir(listing);
  }
  std::sort(pieces.begin(), pieces.end());
  if (check_blocks) {
    // What was checked of pieces gone since is forgotten.
    std::set<std::string> here;
    for (const auto& [sequence, name] : pieces) here.insert((folder / name).string());
    std::lock_guard lock(CHECKED_MUTEX);
    std::erase_if(CHECKED, [&](const auto& key) {
      return key.first.starts_with(folder.string()) && !here.contains(key.first);
    });
  }
  for (const auto& [sequence, name] : pieces) {
    auto source = std::make_unique<Source>();
    source->path = folder / name;
    source->piece = WordsPiece::open(source->path, LOG_AREA);
    if (!source->piece || (check_blocks && (damaged(source->path) || !checked_whole(source->path, *source->piece)))) {
      index.broken.push_back(source->path);
      continue;
    }
    source->bytes = source->piece->file_size();
    index.sources.push_back(std::move(source));
  }
  if (log) {
    const fs::path path = folder / kLogName;
    if (auto read = read_record_log(path, WORDS_LOG_MAGIC, kLogLimit, LOG_AREA)) {
      auto source = std::make_unique<Source>();
      source->path = path;
      source->log_facts = decode_log_facts(read->records);
      for (const WordsRecord& r : source->log_facts.records) {
        source->log_records.push_back(WordsPiece::Record{r.id, r.kept, r.opaque});
      }
      source->bytes = read->whole_bytes;
      index.sources.push_back(std::move(source));
    }
  }
  return index;
}

// The stamps of the meetings' transcripts now, looked at through one
// descriptor of the folder, many at a time (on a cold disk each look waits
// for the disk, and many looks at once share the waits); none where there
// is none.
std::vector<std::optional<FileStamp>> transcript_stamps(const std::vector<std::string_view>& ids) {
  constexpr std::size_t kLookers = 16;
  constexpr std::size_t kFilesPerLooker = 256;
  std::vector<std::optional<FileStamp>> out(ids.size());
  const Fd folder(::open(config::transcripts_dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return out;
  std::vector<std::string> names(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto path = session::transcript_json_path(ids[i])) names[i] = path->filename().string();
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> lookers;
  for (std::size_t t = 0; t < std::min(kLookers, ids.size() / kFilesPerLooker + 1); ++t) {
    lookers.emplace_back([&] {
      for (std::size_t i = next++; i < ids.size(); i = next++) {
        if (!names[i].empty()) out[i] = file_stamp_at(folder.get(), names[i].c_str());
      }
    });
  }
  lookers.clear();  // joined
  return out;
}

struct Place {
  std::size_t source = 0;
  std::size_t row = 0;
};

// Where each meeting's entry is: the first record of its transcript's stamp
// that rules nothing out or whose bits are there, and where those bits are.
struct Assessment {
  std::vector<std::optional<Place>> record;
  std::vector<std::optional<Place>> signature;  // none for a record that rules nothing out
  // For a meeting without such a record: the latest record of another stamp
  // of the same size, whose bits are there.
  std::vector<std::optional<Place>> copy_record;
  std::vector<std::optional<Place>> copy_signature;
  std::unordered_map<ContentHash, Place, HashOfHash> signatures;  // the first of each hash
};

Assessment assess(const Index& index, const std::vector<std::string_view>& ids,
                  const std::vector<std::optional<FileStamp>>& stamps) {
  Assessment a;
  a.record.resize(ids.size());
  a.signature.resize(ids.size());
  a.copy_record.resize(ids.size());
  a.copy_signature.resize(ids.size());
  std::unordered_map<std::string_view, std::size_t> meeting;
  meeting.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) meeting.emplace(ids[i], i);
  for (std::size_t s = 0; s < index.sources.size(); ++s) {
    for (std::size_t row = 0; row < index.sources[s]->signature_count(); ++row) {
      a.signatures.try_emplace(index.sources[s]->signature_hash(row), Place{s, row});
    }
  }
  for (std::size_t s = 0; s < index.sources.size(); ++s) {
    const auto& records = index.sources[s]->records();
    for (std::size_t row = 0; row < records.size(); ++row) {
      const WordsPiece::Record& r = records[row];
      const auto found = meeting.find(r.id);
      if (found == meeting.end() || !stamps[found->second]) continue;
      const std::size_t m = found->second;
      const auto bits = r.opaque ? a.signatures.end() : a.signatures.find(r.kept.hash);
      switch (match_version(r.kept, *stamps[m])) {
        case VersionMatch::Same:
          if (!a.record[m] && (r.opaque || bits != a.signatures.end())) {
            a.record[m] = Place{s, row};
            if (!r.opaque) a.signature[m] = bits->second;
          }
          break;
        case VersionMatch::ReadToTell:
          if (bits != a.signatures.end()) {
            a.copy_record[m] = Place{s, row};
            a.copy_signature[m] = bits->second;
          }
          break;
        case VersionMatch::Changed:
          break;
      }
    }
  }
  return a;
}

// The bits of the signatures of a search's meetings, source by source.
class Bits {
 public:
  Bits(const Index& index, const std::vector<std::uint32_t>& bits) : index_(index), bits_(bits) {
    slices_.resize(index.sources.size());
    tried_.resize(index.sources.size(), false);
  }

  // Whether bit `b` of the signature at `place` is set; none when its piece
  // does not read whole.
  std::optional<bool> test(const Place& place, std::uint32_t b) {
    const Source& source = *index_.sources[place.source];
    if (!source.piece) return source.log_facts.signatures[place.row].bits.test(b);
    if (!tried_[place.source]) {
      tried_[place.source] = true;
      slices_[place.source] = source.piece->slices(bits_);
    }
    const auto& slices = slices_[place.source];
    if (!slices) {
      note_damaged(source.path);
      return std::nullopt;
    }
    const std::size_t at = static_cast<std::size_t>(std::lower_bound(bits_.begin(), bits_.end(), b) - bits_.begin());
    return (static_cast<unsigned char>((*slices)[at][place.row / 8]) >> (place.row % 8)) & 1;
  }

  // Whether the signature at `place` may hold a match of `groups`; none as for test().
  std::optional<bool> may_match(const Place& place, const GroupBits& groups) {
    bool whole = true;
    const bool may = search::may_match(groups, [&](std::uint32_t b) {
      const auto set = test(place, b);
      if (!set) whole = false;
      return set.value_or(true);
    });
    if (!whole) return std::nullopt;
    return may;
  }

 private:
  const Index& index_;
  const std::vector<std::uint32_t>& bits_;  // sorted
  std::vector<std::optional<std::vector<std::string>>> slices_;
  std::vector<bool> tried_;
};

struct CopyNote {
  FileStamp stamp;
  ContentHash hash;
  std::chrono::system_clock::time_point read_at;
};
std::mutex NOTES_MUTEX;
std::unordered_map<std::string, CopyNote> NOTES;  // by meeting id
// A bound on what searches can leave for the keeper: a library's worth.
constexpr std::size_t kNotesLimit = std::size_t{1} << 17;

// What a search found of meeting `id`'s transcript, taken.
std::optional<CopyNote> take_note(const std::string& id) {
  std::lock_guard lock(NOTES_MUTEX);
  const auto found = NOTES.find(id);
  if (found == NOTES.end()) return std::nullopt;
  CopyNote note = found->second;
  NOTES.erase(found);
  return note;
}

// Where facts go: into the log as they come (at least every `write_every`
// while a build goes on, so that a run cut short keeps them), and into a
// piece once the log's facts and the new ones make a whole piece. A fact is
// so written at most twice.
class Writer {
 public:
  Writer(const fs::path& folder, const WordsRefresh& how, Clock& clock, std::uint64_t next_sequence)
      : folder_(folder), how_(how), clock_(clock), next_sequence_(next_sequence), last_write_(clock.now()) {}

  // The facts of the log that are still of use, and how many bytes it takes
  // in all: once they are all in pieces, the log goes. `spare`: the log's
  // other bits, of use again once a record added needs them (a copy's).
  void carry(WordsFacts live, std::vector<WordsSignature> spare, std::uint64_t log_bytes) {
    carried_ = std::move(live);
    for (WordsSignature& s : spare) spare_.emplace(s.hash, std::move(s.bits));
    log_bytes_ = log_bytes;
  }

  // A build writes as it goes; other refreshes once, at the end.
  void set_building(bool building) { building_ = building; }

  bool knows(const ContentHash& hash) {
    std::lock_guard lock(mutex_);
    return known_.contains(hash);
  }
  void know(const ContentHash& hash) {
    std::lock_guard lock(mutex_);
    known_.insert(hash);
  }

  Status add(std::optional<WordsRecord> record, std::optional<WordsSignature> signature) {
    std::lock_guard lock(mutex_);
    if (record && !signature && !record->opaque) {
      if (const auto it = spare_.find(record->kept.hash); it != spare_.end()) {
        // Still in the log, unless the log went meanwhile: then written again.
        (log_bytes_ > 0 ? carried_ : pending_).signatures.push_back(WordsSignature{it->first, it->second});
        spare_.erase(it);
      }
    }
    if (record) pending_.records.push_back(std::move(*record));
    if (signature) {
      known_.insert(signature->hash);
      pending_.signatures.push_back(std::move(*signature));
    }
    TRY(cut());
    if (building_ && clock_.now() - last_write_ >= how_.write_every) TRY(flush());
    return Ok();
  }

  // Writes what was added and is not written yet; a log of which at least
  // half is of no more use, and that has grown past its bound, is
  // written anew with only what is.
  Status finish() {
    std::lock_guard lock(mutex_);
    TRY(cut());
    TRY(flush());
    const std::uint64_t live = log_size(carried_);
    if (log_bytes_ >= how_.log_bytes && live * 2 <= log_bytes_) {
      if (carried_.empty()) {
        TRY(remove_log());
      } else {
        const std::size_t n = TRY(write_record_log(log_path(), WORDS_LOG_MAGIC, encoded(carried_)));
        WRITTEN += n;
        log_bytes_ = n;
      }
    }
    return Ok();
  }

 private:
  fs::path log_path() const { return folder_ / kLogName; }

  static std::uint64_t log_size(const WordsFacts& facts) {
    std::uint64_t n = 0;
    for (const WordsRecord& r : facts.records) n += 20 + 3 + r.id.size() + FILE_VERSION_SIZE;
    return n + facts.signatures.size() * (20 + 1 + 16 + SIGNATURE_BYTES);
  }

  static std::vector<std::string> encoded(const WordsFacts& facts) {
    std::vector<std::string> out;
    for (const WordsRecord& r : facts.records) out.push_back(encode_log_fact(r));
    for (const WordsSignature& s : facts.signatures) out.push_back(encode_log_fact(s));
    return out;
  }

  bool whole_piece() const {
    return carried_.signatures.size() + pending_.signatures.size() >= how_.piece_signatures ||
           carried_.records.size() + pending_.records.size() >= how_.piece_records;
  }

  // Writes whole pieces while there is one: the log's facts first, so that
  // once they are all in pieces the log goes.
  Status cut() {
    while (whole_piece()) {
      WordsFacts piece;
      const auto take = [](auto& into, auto& carried, auto& pending, std::size_t limit) {
        std::size_t from_carried = 0;
        while (into.size() < limit && from_carried < carried.size()) into.push_back(carried[from_carried++]);
        std::size_t from_pending = 0;
        while (into.size() < limit && from_pending < pending.size()) into.push_back(std::move(pending[from_pending++]));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(from_pending));
        return from_carried;
      };
      const std::size_t records = take(piece.records, carried_.records, pending_.records, how_.piece_records);
      const std::size_t signatures =
          take(piece.signatures, carried_.signatures, pending_.signatures, how_.piece_signatures);
      const std::string bytes = encode_words_piece(piece);
      const fs::path path = folder_ / piece_name(next_sequence_++);
      TRY(write_atomic(path, bytes));
      WRITTEN += bytes.size();
      note_checked(path);
      last_write_ = clock_.now();
      carried_.records.erase(carried_.records.begin(), carried_.records.begin() + static_cast<std::ptrdiff_t>(records));
      carried_.signatures.erase(carried_.signatures.begin(),
                                carried_.signatures.begin() + static_cast<std::ptrdiff_t>(signatures));
      if (carried_.empty() && log_bytes_ > 0) TRY(remove_log());
    }
    return Ok();
  }

  Status flush() {
    last_write_ = clock_.now();
    if (pending_.empty()) return Ok();
    const std::size_t n = TRY(append_record_log(log_path(), WORDS_LOG_MAGIC, encoded(pending_), LOG_AREA));
    WRITTEN += n;
    log_bytes_ += n;
    for (WordsRecord& r : pending_.records) carried_.records.push_back(std::move(r));
    for (WordsSignature& s : pending_.signatures) carried_.signatures.push_back(std::move(s));
    pending_ = {};
    return Ok();
  }

  Status remove_log() {
    if (::unlink(log_path().c_str()) != 0 && errno != ENOENT) return Err(Error::last_os());
    log_bytes_ = 0;
    return Ok();
  }

  const fs::path folder_;
  const WordsRefresh& how_;
  Clock& clock_;
  std::mutex mutex_;
  std::uint64_t next_sequence_;
  Clock::time_point last_write_;
  bool building_ = false;
  WordsFacts carried_;  // in the log: every fact of use there
  WordsFacts pending_;  // not written yet
  std::unordered_map<ContentHash, Signature, HashOfHash> spare_;
  std::uint64_t log_bytes_ = 0;
  std::unordered_set<ContentHash, HashOfHash> known_;
};

// The keeper's threads, named so that the time and the writes they take can
// be told from the rest of the program's.
constexpr const char* kThreadName = "indice-palavras";

// The index's folder, made the user's own; an index of an earlier version,
// one file at this name, goes.
Status prepare_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    (void)::unlink(folder.c_str());
  }
  TRY(make_own_dir(folder, LOG_AREA));
  return Ok();
}

// The library's meetings, newest first, each once.
std::vector<std::string> library_ids() {
  std::vector<std::string> ids;
  std::unordered_set<std::string_view> seen;
  const auto records = session::library_records();
  for (const auto& record : records) {
    if (record->id.empty() || record->id.size() > WORDS_ID_LIMIT || !seen.insert(record->id).second) continue;
    ids.push_back(record->id);
  }
  return ids;
}

std::mutex REFRESH_MUTEX;  // one refresh at a time

// What is of use in each source: each meeting's record and the bits it needs.
struct Liveness {
  std::vector<std::vector<bool>> records;
  std::vector<std::vector<bool>> signatures;

  Liveness(const Index& index, const Assessment& a) {
    for (const auto& source : index.sources) {
      records.emplace_back(source->records().size(), false);
      signatures.emplace_back(source->signature_count(), false);
    }
    for (std::size_t m = 0; m < a.record.size(); ++m) {
      if (a.record[m]) records[a.record[m]->source][a.record[m]->row] = true;
      if (a.signature[m]) signatures[a.signature[m]->source][a.signature[m]->row] = true;
    }
  }

  // The facts of use in source `s`; the bits of a piece are `bits`.
  WordsFacts facts(const Index& index, std::size_t s, const std::vector<Signature>* bits) const {
    const Source& source = *index.sources[s];
    WordsFacts out;
    const auto& rows = source.records();
    for (std::size_t row = 0; row < rows.size(); ++row) {
      if (records[s][row]) out.records.push_back(WordsRecord{std::string(rows[row].id), rows[row].kept, rows[row].opaque});
    }
    for (std::size_t row = 0; row < source.signature_count(); ++row) {
      if (!signatures[s][row]) continue;
      out.signatures.push_back(
          WordsSignature{source.signature_hash(row), source.piece ? (*bits)[row] : source.log_facts.signatures[row].bits});
    }
    return out;
  }
};

// A copy's transcripts are read once by the library, which keeps the hash
// of their bytes. Of `candidates` (a meeting whose transcript may be a copy
// of an entry's bytes, and that entry's hash), which the library knows under
// the stamp shown now with the entry's hash: they are noted as a search notes
// what it found of a copy, and need no read to tell. A search (not `spare`)
// also takes the versions of transcripts changed within the settle time, as
// the library read them for it: good for its own answer, and the keeper
// takes no note of them before they settle.
std::vector<bool> note_library_copies(const std::vector<std::string_view>& ids,
                                      const std::vector<std::optional<FileStamp>>& stamps,
                                      const std::vector<std::pair<std::size_t, ContentHash>>& candidates, bool spare) {
  // The spare time's readers take a batch at a time, so that a caller
  // meanwhile finds the library free between them; a search has all of them
  // read at once, on all its readers.
  const std::size_t batch_size = spare ? 256 : std::max<std::size_t>(candidates.size(), 1);
  const auto now = std::chrono::system_clock::now();  // before the reads: what changed since has not settled
  std::vector<bool> known(candidates.size(), false);
  std::vector<std::string_view> batch;
  for (std::size_t from = 0; from < candidates.size(); from += batch_size) {
    const std::size_t to = std::min(candidates.size(), from + batch_size);
    batch.clear();
    for (std::size_t j = from; j < to; ++j) batch.push_back(ids[candidates[j].first]);
    const auto versions = session::library_transcript_versions(batch, spare, !spare);
    for (std::size_t j = from; j < to; ++j) {
      const auto& [m, hash] = candidates[j];
      const auto& version = versions[j - from];
      if (!version || !stamps[m] || version->stamp != *stamps[m] || version->hash != hash) continue;
      note_words_copy(ids[m], version->stamp, hash, now);
      known[j] = true;
    }
  }
  return known;
}

// Reads the transcripts without an entry of their stamp and writes their
// entries.
Status add_entries(const fs::path& folder, const WordsRefresh& how, Clock& clock,
                   const std::vector<std::string>& ids, const std::vector<std::optional<FileStamp>>& stamps) {
  const std::vector<std::string_view> views(ids.begin(), ids.end());
  Index index = load_index(folder, true);
  for (const fs::path& path : index.broken) (void)::unlink(path.c_str());
  const Assessment a = assess(index, views, stamps);

  Writer writer(folder, how, clock, index.next_sequence);
  for (const auto& [hash, place] : a.signatures) writer.know(hash);
  if (index.has_log()) {
    const std::size_t log = index.sources.size() - 1;
    const Liveness live(index, a);
    std::vector<WordsSignature> spare;
    for (std::size_t row = 0; row < live.signatures[log].size(); ++row) {
      if (!live.signatures[log][row]) spare.push_back(index.sources[log]->log_facts.signatures[row]);
    }
    writer.carry(live.facts(index, log, nullptr), std::move(spare), index.sources[log]->bytes);
  }

  std::vector<std::size_t> to_read;
  for (std::size_t m = 0; m < ids.size(); ++m) {
    if (stamps[m] && !a.record[m]) to_read.push_back(m);  // newest first: searches start there
  }
  writer.set_building(to_read.size() * 8 > how.piece_signatures);
  {
    std::vector<std::pair<std::size_t, ContentHash>> copies;
    for (std::size_t m : to_read) {
      if (!a.copy_record[m]) continue;
      const Place& place = *a.copy_record[m];
      copies.emplace_back(m, index.sources[place.source]->records()[place.row].kept.hash);
    }
    (void)note_library_copies(views, stamps, copies, how.background);
  }
  // What a search found of a copy (a transcript holding the bytes of an
  // entry's hash, under the stamp it shows now): a new record, without a
  // read. Asked for each transcript just before it would be read, since a
  // search after a copy may read ahead of the keeper.
  const auto noted = [&](std::size_t m) -> std::optional<WordsRecord> {
    const auto note = take_note(ids[m]);
    if (!note || stamps[m] != note->stamp || !writer.knows(note->hash) ||
        !file_settled(note->stamp.changed_ns, note->read_at, how.settle)) {
      return std::nullopt;
    }
    return WordsRecord{ids[m], FileVersion{note->stamp, note->hash}};
  };

  Status failed;
  {
    std::mutex mutex;
    std::size_t next = 0;
    const auto work = [&] {
      if (how.background) {
        set_current_thread_name(kThreadName);
        batch_this_thread();
      }
      std::string scratch;
      for (;;) {
        std::size_t m;
        {
          std::lock_guard lock(mutex);
          if (next >= to_read.size() || !failed.ok()) return;
          m = to_read[next++];
        }
        Status added;
        if (auto record = noted(m)) {
          added = writer.add(std::move(*record), std::nullopt);
          if (!added) {
            std::lock_guard lock(mutex);
            if (failed.ok()) failed = std::move(added);
          }
          continue;
        }
        auto path = session::transcript_json_path(ids[m]);
        const auto read_at = std::chrono::system_clock::now();  // file times are real times
        auto text = path ? read_stamped_text_file(*path) : Result<StampedText>(path.error());
        ++READS;
        if (!text) {
          // What cannot be read here cannot be read by a search either: a
          // record that rules nothing out, so that searches do not ask for it again.
          if (file_settled(stamps[m]->changed_ns, read_at, how.settle)) {
            added = writer.add(WordsRecord{ids[m], FileVersion{*stamps[m], {}}, true}, std::nullopt);
          }
        } else if (file_settled(text->stamp.changed_ns, read_at, how.settle)) {
          WordsRecord record{ids[m], FileVersion{text->stamp, version_hash(text->text)}};
          if (writer.knows(record.kept.hash)) {
            added = writer.add(std::move(record), std::nullopt);  // the bits of these bytes are there
          } else if (auto bits = signature_of(text->text, scratch)) {
            const ContentHash hash = record.kept.hash;
            added = writer.add(std::move(record), WordsSignature{hash, *bits});
          } else {
            record.opaque = true;
            record.kept.hash = {};
            added = writer.add(std::move(record), std::nullopt);
          }
        }
        if (!added) {
          std::lock_guard lock(mutex);
          if (failed.ok()) failed = std::move(added);
        }
      }
    };
    if (how.readers <= 1) {
      work();  // on the caller's thread: what a write step throws reaches it
    } else {
      std::vector<std::jthread> readers;
      for (std::size_t t = 0; t < std::min(how.readers, to_read.size()); ++t) readers.emplace_back(work);
    }  // joined
  }
  TRY(std::move(failed));
  // What searches found of meetings this refresh did not need.
  {
    std::lock_guard lock(NOTES_MUTEX);
    NOTES.clear();
  }
  return writer.finish();
}

// Lets go what is of no more use: pieces that hold nothing of use go; those
// of which more than half is of no use go into new pieces once their waste
// makes a whole piece; the log's facts go into a piece once they make one,
// and a log mostly of no use is written anew.
Status let_go(const fs::path& folder, const WordsRefresh& how, Clock& clock, const std::vector<std::string>& ids,
              const std::vector<std::optional<FileStamp>>& stamps) {
  const std::vector<std::string_view> views(ids.begin(), ids.end());
  const Index index = load_index(folder, true);
  const Assessment a = assess(index, views, stamps);
  const Liveness live(index, a);

  Writer writer(folder, how, clock, index.next_sequence);
  if (index.has_log()) {
    writer.carry(live.facts(index, index.sources.size() - 1, nullptr), {}, index.sources.back()->bytes);
  }
  std::vector<fs::path> gone;
  std::vector<std::size_t> wasteful;
  std::uint64_t waste = 0;
  for (std::size_t s = 0; s < index.sources.size(); ++s) {
    const Source& source = *index.sources[s];
    if (!source.piece) continue;
    const auto records = static_cast<std::uint64_t>(std::count(live.records[s].begin(), live.records[s].end(), true));
    const auto signatures =
        static_cast<std::uint64_t>(std::count(live.signatures[s].begin(), live.signatures[s].end(), true));
    if (records == 0 && signatures == 0) {
      gone.push_back(source.path);
      continue;
    }
    const std::uint64_t used = records * (2 + 24 + FILE_VERSION_SIZE) + signatures * (16 + SIGNATURE_BYTES);
    if (used * 2 < source.bytes) {
      wasteful.push_back(s);
      waste += source.bytes - used;
    }
  }
  if (waste >= how.piece_signatures * SIGNATURE_BYTES) {
    for (std::size_t s : wasteful) {
      const auto bits = index.sources[s]->piece->signatures();
      if (!bits) continue;  // it read whole a moment ago: left for the next refresh
      WordsFacts facts = live.facts(index, s, &*bits);
      for (WordsRecord& r : facts.records) TRY(writer.add(std::move(r), std::nullopt));
      for (WordsSignature& sig : facts.signatures) TRY(writer.add(std::nullopt, std::move(sig)));
      gone.push_back(index.sources[s]->path);
    }
  }
  TRY(writer.finish());
  // Only once what they held of use is written elsewhere.
  for (const fs::path& path : gone) (void)::unlink(path.c_str());
  return Ok();
}

Status refresh_locked(const fs::path& folder, const WordsRefresh& how) {
  // A folder that is gone is not made again for the index.
  if (!fs::is_directory(folder.parent_path())) return Ok();
  TRY(prepare_folder(folder));
  Clock& clock = how.clock != nullptr ? *how.clock : static_cast<Clock&>(SystemClock::instance());
  const std::vector<std::string> ids = library_ids();
  const std::vector<std::optional<FileStamp>> stamps =
      transcript_stamps(std::vector<std::string_view>(ids.begin(), ids.end()));
  TRY(add_entries(folder, how, clock, ids, stamps));
  return let_go(folder, how, clock, ids, stamps);
}

class Keeper {
 public:
  void start() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    std::thread([this] {
      set_current_thread_name(kThreadName);
      batch_this_thread();
      WordsRefresh how;
      how.background = true;
      for (;;) {
        if (auto done = refresh_words_index(words_index_path(), how); !done) {
          logf(LOG_AREA, fmt::runtime(WRITE_FAILED_LOG), done.error().full_text());
        }
        std::unique_lock lock(mutex_);
        wanted_changed_.wait(lock, [&] { return wanted_; });
        lock.unlock();
        std::this_thread::sleep_for(kRefreshDelay);
        lock.lock();
        wanted_ = false;
      }
    }).detach();  // runs until the process ends, like the library itself
  }
  void want() {
    std::lock_guard lock(mutex_);
    wanted_ = true;
    wanted_changed_.notify_one();
  }

 private:
  // How long the keeper waits after a search asked, so a burst of searches makes one refresh.
  static constexpr auto kRefreshDelay = std::chrono::seconds(5);

  std::mutex mutex_;
  std::condition_variable wanted_changed_;
  bool started_ = false;
  bool wanted_ = false;
};

Keeper& keeper() {
  static Keeper* const instance = new Keeper();  // never destroyed: its thread runs until the process ends
  return *instance;
}

}  // namespace

fs::path words_index_path() { return config::notes_dir().parent_path() / WORDS_INDEX_NAME; }

WordsVerdict consult_words_index(const fs::path& folder, const std::vector<KeywordGroup>& groups,
                                 const std::vector<std::string_view>& ids) {
  WordsVerdict verdict;
  verdict.ruled_out.assign(ids.size(), false);
  verdict.copies.resize(ids.size());
  if (ids.empty()) return verdict;
  if (!own_folder(folder)) {
    verdict.uncovered = true;  // no index yet: made by the keeper
    return verdict;
  }
  const Index index = load_index(folder, false);
  const auto stamps = transcript_stamps(ids);
  const Assessment a = assess(index, ids, stamps);
  const auto groups_bits = group_bits(groups);
  std::vector<std::uint32_t> all;
  if (groups_bits) {
    for (const auto& group : *groups_bits) all.insert(all.end(), group.begin(), group.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
  }
  Bits bits(index, all);
  for (std::size_t m = 0; m < ids.size(); ++m) {
    if (!stamps[m]) continue;
    if (a.record[m]) {
      if (!a.signature[m] || !groups_bits) continue;
      const auto may = bits.may_match(*a.signature[m], *groups_bits);
      if (may) {
        verdict.ruled_out[m] = !*may;
      } else {
        verdict.uncovered = true;  // a piece that does not read whole: a refresh makes it anew
      }
      continue;
    }
    verdict.uncovered = true;
    if (a.copy_record[m]) {
      const auto& r = index.sources[a.copy_record[m]->source]->records()[a.copy_record[m]->row];
      const auto may = groups_bits ? bits.may_match(*a.copy_signature[m], *groups_bits) : std::optional<bool>(true);
      verdict.copies[m] = CopyCheck{r.kept.hash, may.has_value() && !*may};
    }
  }
  // Where the library already knows the entry's bytes under the stamp shown
  // now, the search need not read the transcript to tell.
  std::vector<std::pair<std::size_t, ContentHash>> copies;
  for (std::size_t m = 0; m < ids.size(); ++m) {
    if (verdict.copies[m]) copies.emplace_back(m, verdict.copies[m]->hash);
  }
  const std::vector<bool> known = note_library_copies(ids, stamps, copies, false);
  for (std::size_t j = 0; j < copies.size(); ++j) {
    if (!known[j]) continue;
    const std::size_t m = copies[j].first;
    verdict.ruled_out[m] = verdict.copies[m]->rules_out;
    verdict.copies[m].reset();
  }
  return verdict;
}

void note_words_copy(std::string_view id, const FileStamp& stamp, const ContentHash& hash,
                     std::chrono::system_clock::time_point read_at) {
  std::lock_guard lock(NOTES_MUTEX);
  if (NOTES.size() < kNotesLimit) NOTES.insert_or_assign(std::string(id), CopyNote{stamp, hash, read_at});
}

Status refresh_words_index(const fs::path& folder, const WordsRefresh& how) {
  std::lock_guard refreshing(REFRESH_MUTEX);
  Status done = refresh_locked(folder, how);
  // The lists of the whole library a refresh makes are many small blocks:
  // handed back, so that the process does not keep them.
  give_free_memory_back();
  return done;
}

void start_words_index_keeper() { keeper().start(); }

void want_words_index() { keeper().want(); }

std::size_t words_index_reads() { return READS.load(); }

std::size_t words_index_written_bytes() { return WRITTEN.load(); }

}  // namespace orlavine::search
