#include "search/words_index.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "config/paths.h"
#include "core/allocator.h"
#include "core/background.h"
#include "core/file_cache.h"
#include "core/log.h"
#include "session/file_caches.h"
#include "session/files.h"

namespace orlavine::search {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_AREA = "library";
constexpr std::string_view WRITE_FAILED_LOG = "não foi possível gravar o índice de palavras: {}";

// Bumped whenever what the file holds, or how its bits are worked out, changes.
constexpr std::string_view kMagic = "ORLPAL01";
constexpr unsigned kBitsLog2 = 14;
constexpr std::size_t kBits = std::size_t{1} << kBitsLog2;
constexpr std::size_t kHeaderSize = 32;  // magic, bits, meetings, table bytes, hash
constexpr std::size_t kStampSize = 5 * 8;
// Far more than a library of a million meetings needs.
constexpr std::uint64_t kTableLimit = std::uint64_t{256} << 20;
// A search whose words need more slices than this reads the transcripts.
constexpr std::size_t kSliceLimit = 4096;

// Entry states in the table.
constexpr std::uint8_t kNoEntry = 0;  // a meeting not read yet
constexpr std::uint8_t kEntry = 1;

std::uint32_t trigram_bit(unsigned char a, unsigned char b, unsigned char c) {
  const std::uint64_t t = a | (std::uint64_t{b} << 8) | (std::uint64_t{c} << 16);
  return static_cast<std::uint32_t>((t * 0x9E3779B97F4A7C15ull) >> (64 - kBitsLog2));
}

std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t h = 0x243F6A8885A308D3ull) {
  h ^= bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, bytes.data() + i, bytes.size() - i);
  h = (h ^ w) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

// The file's numbers are little-endian whatever the machine.
template <typename T>
void put_le(std::string& out, std::size_t at, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
template <typename T>
T get_le(std::string_view in, std::size_t at) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= T{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}
void put_u64(std::string& out, std::size_t at, std::uint64_t v) { put_le(out, at, v); }
std::uint64_t get_u64(std::string_view in, std::size_t at) { return get_le<std::uint64_t>(in, at); }
void put_u32(std::string& out, std::size_t at, std::uint32_t v) { put_le(out, at, v); }
std::uint32_t get_u32(std::string_view in, std::size_t at) { return get_le<std::uint32_t>(in, at); }

void put_stamp(std::string& out, std::size_t at, const FileStamp& s) {
  put_u64(out, at, s.device);
  put_u64(out, at + 8, s.inode);
  put_u64(out, at + 16, static_cast<std::uint64_t>(s.size));
  put_u64(out, at + 24, static_cast<std::uint64_t>(s.modified_ns));
  put_u64(out, at + 32, static_cast<std::uint64_t>(s.changed_ns));
}
FileStamp get_stamp(std::string_view in, std::size_t at) {
  return FileStamp{get_u64(in, at), get_u64(in, at + 8), static_cast<std::int64_t>(get_u64(in, at + 16)),
                   static_cast<std::int64_t>(get_u64(in, at + 24)), static_cast<std::int64_t>(get_u64(in, at + 32))};
}

std::size_t stride_of(std::size_t meetings) { return (meetings + 7) / 8; }

// The bytes of `size` at `offset` of the open file; none when they cannot all be read.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return out;
}

struct Entry {
  std::string_view id;
  FileStamp stamp;
  bool indexed = false;
};

// An index file open for reading: its table of meetings, in the order of
// their ids, and the hash of each slice, checked whole; its slices read one
// at a time, each checked against its hash.
class IndexFile {
 public:
  static std::optional<IndexFile> open(const fs::path& path) {
    auto fd = open_own_file(path, LOG_AREA);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::nullopt;
    auto header = read_at(fd->get(), 0, kHeaderSize);
    if (!header || std::string_view(*header).substr(0, 8) != kMagic || get_u32(*header, 8) != kBitsLog2) {
      return std::nullopt;
    }
    const std::uint64_t meetings = get_u32(*header, 12);
    const std::uint64_t table_bytes = get_u64(*header, 16);
    if (table_bytes > kTableLimit || table_bytes < meetings * (2 + kStampSize)) return std::nullopt;
    const std::uint64_t stride = stride_of(meetings);
    const std::uint64_t head = kHeaderSize + table_bytes + kBits * 8;
    if (static_cast<std::uint64_t>(st.st_size) != head + kBits * stride) return std::nullopt;
    IndexFile file;
    auto rest = read_at(fd->get(), kHeaderSize, head - kHeaderSize);
    if (!rest) return std::nullopt;
    if (hash_bytes(*rest, hash_bytes(std::string_view(*header).substr(0, 24))) != get_u64(*header, 24)) {
      return std::nullopt;
    }
    file.head_ = std::move(*rest);
    file.fd_ = std::move(fd).value();
    file.stride_ = stride;
    file.slices_at_ = head;
    file.table_bytes_ = table_bytes;
    if (!file.parse_table(meetings)) return std::nullopt;
    return file;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t stride() const { return stride_; }

  // The row of `id`'s entry when it is there and of `stamp`.
  std::optional<std::size_t> row_of(std::string_view id, const FileStamp& stamp) const {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), id,
                                     [](const Entry& e, std::string_view v) { return e.id < v; });
    if (at == entries_.end() || at->id != id || !at->indexed || !(at->stamp == stamp)) return std::nullopt;
    return static_cast<std::size_t>(at - entries_.begin());
  }

  // Slice `bit`, checked; none when it does not read or is not what was written.
  std::optional<std::string> slice(std::size_t bit) const {
    auto bytes = read_at(fd_.get(), slices_at_ + bit * stride_, stride_);
    if (!bytes || hash_bytes(*bytes) != get_u64(head_, table_bytes_ + bit * 8)) return std::nullopt;
    return bytes;
  }

 private:
  bool parse_table(std::uint64_t meetings) {
    const std::string_view table = std::string_view(head_).substr(0, table_bytes_);
    entries_.reserve(meetings);
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < meetings; ++i) {
      if (table.size() - at < 2) return false;
      const std::uint8_t state = static_cast<std::uint8_t>(table[at]);
      const std::size_t length = static_cast<unsigned char>(table[at + 1]);
      at += 2;
      if (state > kEntry || length == 0 || table.size() - at < length + kStampSize) return false;
      Entry e{table.substr(at, length), get_stamp(table, at + length), state == kEntry};
      at += length + kStampSize;
      if (!entries_.empty() && !(entries_.back().id < e.id)) return false;
      entries_.push_back(e);
    }
    return at == table.size();
  }

  Fd fd_{-1};
  std::string head_;  // the table, then the slices' hashes
  std::vector<Entry> entries_;
  std::uint64_t table_bytes_ = 0;
  std::uint64_t stride_ = 0;
  std::uint64_t slices_at_ = 0;
};

// The bits of each group: those of every trigram of its words. None when a
// group has no word of three bytes or more (it rules nothing out), or the
// groups need more slices than a search reads.
std::optional<std::vector<std::vector<std::uint32_t>>> group_bits(const std::vector<KeywordGroup>& groups) {
  std::vector<std::vector<std::uint32_t>> out;
  std::vector<bool> distinct(kBits, false);
  std::size_t slices = 0;
  for (const KeywordGroup& group : groups) {
    std::vector<std::uint32_t> bits;
    for (const std::string& word : group) {
      const auto* w = reinterpret_cast<const unsigned char*>(word.data());
      for (std::size_t i = 0; i + 3 <= word.size(); ++i) bits.push_back(trigram_bit(w[i], w[i + 1], w[i + 2]));
    }
    if (bits.empty()) return std::nullopt;
    std::sort(bits.begin(), bits.end());
    bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
    for (std::uint32_t b : bits) {
      if (!distinct[b]) ++slices;
      distinct[b] = true;
    }
    out.push_back(std::move(bits));
  }
  if (slices > kSliceLimit) return std::nullopt;
  return out;
}

// One meeting's bits: every trigram of its transcript's folded text; every
// bit when the text does not fold, so that nothing is ruled out.
using Signature = std::vector<std::uint64_t>;
Signature signature_of(std::string_view transcript, std::string& scratch) {
  Signature sig(kBits / 64, 0);
  if (!fold_json(transcript, scratch)) {
    std::fill(sig.begin(), sig.end(), ~std::uint64_t{0});
    return sig;
  }
  const auto* t = reinterpret_cast<const unsigned char*>(scratch.data());
  for (std::size_t i = 0; i + 3 <= scratch.size(); ++i) {
    const std::uint32_t b = trigram_bit(t[i], t[i + 1], t[i + 2]);
    sig[b / 64] |= std::uint64_t{1} << (b % 64);
  }
  return sig;
}

// The new index as it is made: the whole file's bytes, its slices filled in
// place.
class Build {
 public:
  explicit Build(const std::vector<std::string>& ids) : stride_(stride_of(ids.size())) {
    std::size_t table_bytes = 0;
    for (const std::string& id : ids) table_bytes += 2 + id.size() + kStampSize;
    table_bytes_ = table_bytes;
    slices_at_ = kHeaderSize + table_bytes + kBits * 8;
    bytes_.assign(slices_at_ + kBits * stride_, '\0');
    bytes_.replace(0, 8, kMagic);
    put_u32(bytes_, 8, kBitsLog2);
    put_u32(bytes_, 12, static_cast<std::uint32_t>(ids.size()));
    put_u64(bytes_, 16, table_bytes);
    std::size_t at = kHeaderSize;
    for (const std::string& id : ids) {
      entry_at_.push_back(at);
      bytes_[at] = static_cast<char>(kNoEntry);
      bytes_[at + 1] = static_cast<char>(id.size());
      bytes_.replace(at + 2, id.size(), id);
      at += 2 + id.size() + kStampSize;
    }
  }

  void set_entry(std::size_t row, const FileStamp& stamp) {
    bytes_[entry_at_[row]] = static_cast<char>(kEntry);
    const auto length = static_cast<unsigned char>(bytes_[entry_at_[row] + 1]);
    put_stamp(bytes_, entry_at_[row] + 2 + length, stamp);
  }
  void set_bits(std::size_t row, const Signature& sig) {
    const auto mask = static_cast<char>(1u << (row % 8));
    for (std::size_t b = 0; b < kBits; ++b) {
      if ((sig[b / 64] >> (b % 64)) & 1) bytes_[slices_at_ + b * stride_ + row / 8] |= mask;
    }
  }
  // Copies the bits of `rows` (old row, new row) out of the old index.
  bool copy_rows(const IndexFile& old, const std::vector<std::pair<std::size_t, std::size_t>>& rows) {
    for (std::size_t b = 0; b < kBits; ++b) {
      const auto slice = old.slice(b);
      if (!slice) return false;
      char* const to = bytes_.data() + slices_at_ + b * stride_;
      for (const auto& [from, row] : rows) {
        if ((static_cast<unsigned char>((*slice)[from / 8]) >> (from % 8)) & 1)
          to[row / 8] |= static_cast<char>(1u << (row % 8));
      }
    }
    return true;
  }

  // The file's bytes with their hashes worked out.
  std::string_view finish() {
    for (std::size_t b = 0; b < kBits; ++b) {
      put_u64(bytes_, kHeaderSize + table_bytes_ + b * 8,
              hash_bytes(std::string_view(bytes_).substr(slices_at_ + b * stride_, stride_)));
    }
    const std::string_view all(bytes_);
    put_u64(bytes_, 24, hash_bytes(all.substr(kHeaderSize, slices_at_ - kHeaderSize), hash_bytes(all.substr(0, 24))));
    return bytes_;
  }

 private:
  std::size_t stride_;
  std::size_t table_bytes_ = 0;
  std::size_t slices_at_ = 0;
  std::vector<std::size_t> entry_at_;
  std::string bytes_;
};

Status write_index(const fs::path& path, Build& build) {
  // A folder that is gone is not made again for the index.
  if (!fs::is_directory(path.parent_path())) return {};
  return write_atomic(path, build.finish());
}

std::mutex REFRESH_MUTEX;  // one refresh at a time

// How often a long build writes what it has so far.
constexpr auto kProgressWrite = std::chrono::seconds(15);
// How long the keeper waits after a search asked, so a burst of searches makes one refresh.
constexpr auto kRefreshDelay = std::chrono::seconds(5);

class Keeper {
 public:
  void start() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    std::thread([this] {
      lower_this_threads_priority();
      for (;;) {
        if (auto done = refresh_words_index(words_index_path(), FILE_CACHE_SETTLE); !done) {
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

WordsVerdict consult_words_index(const fs::path& path, const std::vector<KeywordGroup>& groups,
                                 const std::vector<std::string_view>& ids,
                                 const std::vector<std::optional<FileStamp>>& stamps) {
  WordsVerdict verdict;
  verdict.ruled_out.assign(ids.size(), false);
  const auto file = IndexFile::open(path);
  std::vector<std::optional<std::size_t>> rows(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!stamps[i]) continue;
    if (file) rows[i] = file->row_of(ids[i], *stamps[i]);
    if (!rows[i]) verdict.uncovered = true;
  }
  const auto bits = group_bits(groups);
  if (!file || !bits) return verdict;
  std::map<std::uint32_t, std::string> slices;
  for (const auto& group : *bits) {
    for (std::uint32_t b : group) {
      if (slices.contains(b)) continue;
      auto slice = file->slice(b);
      if (!slice) return verdict;
      slices.emplace(b, std::move(*slice));
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!rows[i]) continue;
    const std::size_t row = *rows[i];
    const auto set = [&](std::uint32_t b) { return (static_cast<unsigned char>(slices[b][row / 8]) >> (row % 8)) & 1; };
    verdict.ruled_out[i] = std::none_of(bits->begin(), bits->end(), [&](const std::vector<std::uint32_t>& group) {
      return std::all_of(group.begin(), group.end(), set);
    });
  }
  return verdict;
}

namespace {

Status refresh_locked(const fs::path& path, std::chrono::nanoseconds settle) {
  std::vector<std::string> ids;
  for (const auto& record : session::library_records()) {
    if (!record->id.empty() && record->id.size() <= 255) ids.push_back(record->id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::string_view> views(ids.begin(), ids.end());
  std::vector<std::optional<FileStamp>> stamps = session::library_transcript_stamps(views);
  // Only the meetings with a transcript to go by have a place.
  std::vector<std::string> placed;
  std::vector<FileStamp> placed_stamps;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!stamps[i]) continue;
    placed.push_back(std::move(ids[i]));
    placed_stamps.push_back(*stamps[i]);
  }

  auto old = IndexFile::open(path);
  std::vector<std::pair<std::size_t, std::size_t>> kept;  // (old row, new row)
  std::vector<std::size_t> to_read;
  for (std::size_t row = 0; row < placed.size(); ++row) {
    const auto from = old ? old->row_of(placed[row], placed_stamps[row]) : std::nullopt;
    if (from) {
      kept.emplace_back(*from, row);
    } else {
      to_read.push_back(row);
    }
  }
  if (old && to_read.empty() && old->entries().size() == placed.size() &&
      std::all_of(old->entries().begin(), old->entries().end(), [](const Entry& e) { return e.indexed; })) {
    return {};  // every entry of the index is a meeting's, of its transcript's stamp
  }

  Status written;
  {
    Build build(placed);
    if (old && !build.copy_rows(*old, kept)) {
      // A slice of the old index is not what was written: nothing of it is kept.
      build = Build(placed);
      kept.clear();
      to_read.clear();
      for (std::size_t row = 0; row < placed.size(); ++row) to_read.push_back(row);
    }
    for (const auto& [from, row] : kept) build.set_entry(row, placed_stamps[row]);
    old.reset();

    // The transcripts are read by a few threads, each at the lowest priority.
    std::mutex mutex;
    std::size_t next = 0;
    bool failed = false;
    auto last_write = std::chrono::steady_clock::now();
    const auto work = [&] {
      lower_this_threads_priority();
      std::string scratch;
      for (;;) {
        std::size_t row;
        {
          std::lock_guard lock(mutex);
          if (next >= to_read.size() || failed) return;
          row = to_read[next++];
        }
        auto transcript = session::transcript_json_path(placed[row]);
        const auto read_at = std::chrono::system_clock::now();  // file times are real times
        auto text = transcript ? read_stamped_text_file(*transcript) : Result<StampedText>(transcript.error());
        std::optional<Signature> sig;
        std::optional<FileStamp> stamp;
        if (text) {
          if (file_settled(text->stamp.changed_ns, read_at, settle)) {
            sig = signature_of(text->text, scratch);
            stamp = text->stamp;
          }
        } else {
          // What cannot be read here cannot be read by a search either: an
          // entry that rules nothing out, so that searches do not ask for it again.
          sig = Signature(kBits / 64, ~std::uint64_t{0});
          stamp = placed_stamps[row];
        }
        std::lock_guard lock(mutex);
        if (sig) {
          build.set_bits(row, *sig);
          build.set_entry(row, *stamp);
        }
        if (std::chrono::steady_clock::now() - last_write >= kProgressWrite) {
          last_write = std::chrono::steady_clock::now();
          if (auto done = write_index(path, build); !done) {
            written = std::move(done);
            failed = true;
          }
        }
      }
    };
    {
      constexpr std::size_t kReaders = 4;
      std::vector<std::jthread> readers;
      for (std::size_t t = 0; t < std::min(kReaders, to_read.size()); ++t) readers.emplace_back(work);
    }  // joined
    if (!failed) written = write_index(path, build);
  }
  return written;
}

}  // namespace

Status refresh_words_index(const fs::path& path, std::chrono::nanoseconds settle) {
  std::lock_guard refreshing(REFRESH_MUTEX);
  Status done = refresh_locked(path, settle);
  // The lists of the whole library a refresh makes are many small blocks:
  // handed back, so that the process does not keep them.
  give_free_memory_back();
  return done;
}

void start_words_index_keeper() { keeper().start(); }

void want_words_index() { keeper().want(); }

}  // namespace orlavine::search
