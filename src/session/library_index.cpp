#include "session/library_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/utf8.h"

namespace orlavine::session {
namespace {

// The first line: the format and its version. A piece of another version
// reads as none, and is replaced.
constexpr std::string_view kHeader = "orlavine library index 2\n";

// Far more than a piece ever holds (some tens of kilobytes, an entry at most
// LIBRARY_INDEX_ENTRY_LIMIT), and a bound on what a grown or planted file can
// cost.
constexpr std::size_t kPieceLimit = std::size_t{64} << 20;

// Each entry: a line "<kind> <device> <inode> <size> <modified_ns>
// <changed_ns> <hash> <name bytes> <value bytes>", then the name and the
// value. A list of names is each name's byte count, a colon and its bytes.
// The last line is "end <entries> <hash>", the hash of every byte before it.
enum Kind : char { kRecord = 'R', kRoster = 'P', kNoRoster = 'p', kSpeakers = 'S', kNotes = 'N' };

void append_name(std::string_view name, std::string& out) {
  out += std::to_string(name.size());
  out += ':';
  out += name;
}

void append_names(const Names& names, std::string& out) {
  for (const std::string& name : names) append_name(name, out);
}

// Calls `each` with every name of a packed list; false when the bytes are not one.
template <typename Each>
bool each_name(std::string_view bytes, Each&& each) {
  while (!bytes.empty()) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), n);
    if (ec != std::errc() || end == bytes.data() + bytes.size() || *end != ':') return false;
    bytes.remove_prefix(static_cast<std::size_t>(end - bytes.data()) + 1);
    if (n > bytes.size()) return false;
    each(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return true;
}

// A record as a list of its fields: the numbers in their shortest exact
// form, an optional as "" when absent and "=" and its text when set. A record
// with failed pieces is not kept here (it is read from its file).
bool append_record(const SessionRecord& r, std::string& out) {
  if (r.failed_pieces) return false;
  const auto number = [](double d) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
  };
  const auto optional = [](const std::optional<std::string>& text) { return text ? "=" + *text : std::string(); };
  append_names({r.id, r.title, std::string(session_state_name(r.state)), number(r.started_at),
                r.ended_at ? "=" + number(*r.ended_at) : std::string(), number(r.duration_seconds),
                r.has_summary ? "1" : "0", optional(r.summary_backend), optional(r.summary), optional(r.error),
                r.progress},
               out);
  return true;
}

std::optional<SessionRecord> record_of(std::string_view bytes) {
  // The fields as views of the bytes: each text is copied once, into the record.
  std::array<std::string_view, 11> f;
  std::size_t count = 0;
  const bool listed = each_name(bytes, [&](std::string_view field) {
    if (count < f.size()) f[count] = field;
    ++count;
  });
  if (!listed || count != f.size()) return std::nullopt;
  const auto number = [](std::string_view text) -> std::optional<double> {
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return d;
  };
  const auto optional = [](std::string_view text) -> std::optional<std::optional<std::string_view>> {
    if (text.empty()) return std::optional<std::string_view>();
    if (text[0] != '=') return std::nullopt;
    return std::optional<std::string_view>(text.substr(1));
  };
  const auto text_of = [](const std::optional<std::string_view>& text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  SessionRecord r;
  const auto state = std::find(SESSION_STATE_NAMES.begin(), SESSION_STATE_NAMES.end(), f[2]);
  if (state == SESSION_STATE_NAMES.end()) return std::nullopt;
  r.state = static_cast<SessionState>(state - SESSION_STATE_NAMES.begin());
  const auto started = number(f[3]);
  const auto ended = optional(f[4]);
  const auto duration = number(f[5]);
  const auto backend = optional(f[7]);
  const auto summary = optional(f[8]);
  const auto error = optional(f[9]);
  if (!started || !ended || !duration || (f[6] != "0" && f[6] != "1") || !backend || !summary || !error) {
    return std::nullopt;
  }
  r.started_at = *started;
  if (*ended) {
    const auto end = number(**ended);
    if (!end) return std::nullopt;
    r.ended_at = *end;
  }
  r.duration_seconds = *duration;
  r.has_summary = f[6] == "1";
  r.id = f[0];
  r.title = f[1];
  r.summary_backend = text_of(*backend);
  r.summary = text_of(*summary);
  r.error = text_of(*error);
  r.progress = f[10];
  return r;
}

void append_entry(char kind, std::string_view name, const FileStamp& stamp, const ContentHash& hash,
                  std::string_view value, std::string& out) {
  out += fmt::format("{} {} {} {} {} {} {} {} {}\n", kind, stamp.device, stamp.inode, stamp.size, stamp.modified_ns,
                     stamp.changed_ns, hash.hex(), name.size(), value.size());
  out += name;
  out += value;
}

// Reads the numbers of an entry's line, and what it leaves.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : rest_(bytes) {}

  template <typename N>
  bool number(N& n) {
    const auto [end, ec] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), n);
    if (ec != std::errc()) return false;
    rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
    return true;
  }
  bool literal(std::string_view text) {
    if (!rest_.starts_with(text)) return false;
    rest_.remove_prefix(text.size());
    return true;
  }
  std::optional<std::string_view> take(std::size_t n) {
    if (n > rest_.size()) return std::nullopt;
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// The library's names, each once, at a place that never changes. They are
// held in blocks that never move (block k holds kFirstBlock << k names), so a
// name is read by its place without a lock while others are added: a place
// is only handed on in a list made after its name was written, under the
// table's lock.
class NameTable {
 public:
  // The places of `names`, in their order; a name the table does not hold
  // yet is added. Most names are there already, so they are first looked
  // for under a lock that other lookups share.
  void places_of(const std::vector<std::string_view>& names, std::vector<std::uint32_t>& out) {
    out.clear();
    out.reserve(names.size());
    {
      std::shared_lock lock(mutex_);
      for (std::string_view name : names) {
        const auto it = places_.find(name);
        if (it == places_.end()) break;
        out.push_back(it->second);
      }
    }
    if (out.size() == names.size()) return;
    std::lock_guard lock(mutex_);
    for (std::size_t i = out.size(); i < names.size(); ++i) {
      const auto it = places_.find(names[i]);
      out.push_back(it != places_.end() ? it->second : add(names[i]));
    }
  }

  std::string_view name(std::uint32_t place) const {
    const auto [block, offset] = where(place);
    return blocks_[block].load(std::memory_order_acquire)[offset];
  }

 private:
  static constexpr std::size_t kFirstBlock = 256;
  // Blocks enough for every place a std::uint32_t names.
  static constexpr std::size_t kBlocks = 25;

  // The block of a place and its offset in it.
  static std::pair<std::size_t, std::size_t> where(std::uint32_t place) {
    const std::size_t q = place / kFirstBlock + 1;
    const std::size_t block = static_cast<std::size_t>(std::bit_width(q)) - 1;
    return {block, place - kFirstBlock * ((std::size_t{1} << block) - 1)};
  }

  // Under the lock held alone.
  std::uint32_t add(std::string_view name) {
    const std::uint32_t place = size_;
    const auto [block, offset] = where(place);
    std::string* names = blocks_[block].load(std::memory_order_relaxed);
    if (names == nullptr) {
      names = new std::string[kFirstBlock << block];  // kept until the process ends, as the table is
      blocks_[block].store(names, std::memory_order_release);
    }
    names[offset] = name;
    places_.emplace(names[offset], place);
    ++size_;
    return place;
  }

  std::shared_mutex mutex_;
  std::unordered_map<std::string_view, std::uint32_t> places_;  // views of the blocks' names
  std::array<std::atomic<std::string*>, kBlocks> blocks_{};
  std::uint32_t size_ = 0;
};

NameTable& name_table() {
  static NameTable* const table = new NameTable();  // never destroyed: lists are read until the process ends
  return *table;
}

}  // namespace

PackedNames::PackedNames(const Names& names) {
  name_table().places_of(std::vector<std::string_view>(names.begin(), names.end()), places_);
}

std::optional<PackedNames> PackedNames::from_bytes(std::string_view bytes) {
  std::vector<std::string_view> names;
  if (!each_name(bytes, [&](std::string_view name) { names.push_back(name); })) return std::nullopt;
  PackedNames out;
  name_table().places_of(names, out.places_);
  return out;
}

Names PackedNames::unpack() const {
  Names out;
  out.reserve(places_.size());
  for (const std::uint32_t place : places_) out.emplace_back(name_table().name(place));
  return out;
}

bool PackedNames::any_of(const std::function<bool(std::string_view)>& test) const {
  const NameTable& table = name_table();
  return std::any_of(places_.begin(), places_.end(), [&](std::uint32_t place) { return test(table.name(place)); });
}

std::string PackedNames::bytes() const {
  const NameTable& table = name_table();
  std::string out;
  for (const std::uint32_t place : places_) append_name(table.name(place), out);
  return out;
}

namespace {

// Every entry of an index, with its kind, to be written in the order of
// their names.
struct ToWrite {
  std::string_view name;
  char kind;
  const FileStamp* stamp;
  const ContentHash* hash;
  std::string value;
};

std::vector<ToWrite> entries_by_name(const LibraryIndex& index) {
  std::vector<ToWrite> out;
  out.reserve(index.records.size() + index.rosters.size() + index.speakers.size() + index.notes.size());
  const auto add = [&](const auto& file, char kind, std::string value) {
    if (value.size() > LIBRARY_INDEX_ENTRY_LIMIT) return;
    out.push_back({file.name, kind, &file.stamp, &file.hash, std::move(value)});
  };
  for (const auto& file : index.records) {
    std::string fields;
    if (!append_record(*file.value, fields)) continue;
    const auto back = record_of(fields);
    if (!back || *back != *file.value) continue;
    add(file, kRecord, std::move(fields));
  }
  for (const auto& file : index.rosters) {
    add(file, *file.value ? kRoster : kNoRoster, *file.value ? (*file.value)->bytes() : std::string());
  }
  for (const auto& file : index.speakers) add(file, kSpeakers, file.value->bytes());
  for (const auto& file : index.notes) add(file, kNotes, *file.value);
  // By name, and each name's entries in the order of their kinds.
  std::stable_sort(out.begin(), out.end(), [](const ToWrite& a, const ToWrite& b) { return a.name < b.name; });
  return out;
}

// The piece of `entries` in their order.
std::string piece_of(std::span<const ToWrite> entries) {
  std::string out(kHeader);
  for (const ToWrite& entry : entries) append_entry(entry.kind, entry.name, *entry.stamp, *entry.hash, entry.value, out);
  const ContentHash whole = content_hash(out);
  out += fmt::format("end {} {}\n", entries.size(), whole.hex());
  return out;
}

std::size_t entry_bytes(const ToWrite& entry) {
  constexpr std::size_t kLine = 120;  // the line before the name and value, about
  return kLine + entry.name.size() + entry.value.size();
}

}  // namespace

std::vector<EncodedPiece> encode_library_pieces(const LibraryIndex& index, std::size_t target, std::size_t most) {
  const std::vector<ToWrite> entries = entries_by_name(index);
  std::vector<EncodedPiece> out;
  if (entries.empty()) return out;
  std::size_t total = 0;
  for (const ToWrite& entry : entries) total += entry_bytes(entry);
  // As many pieces as `target` asks for, of about the same size each.
  const std::size_t pieces = total <= most ? 1 : (total + target - 1) / std::max<std::size_t>(target, 1);
  const std::size_t each = total / pieces + 1;
  std::size_t from = 0, filled = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    filled += entry_bytes(entries[i]);
    const bool last = i + 1 == entries.size();
    // A piece ends between two names, never inside one's entries.
    const bool between = last || entries[i + 1].name != entries[i].name;
    if (last || (between && filled >= each && out.size() + 1 < pieces)) {
      out.push_back({std::string(entries[from].name), piece_of(std::span(entries).subspan(from, i + 1 - from))});
      from = i + 1;
      filled = 0;
    }
  }
  return out;
}

std::string encode_library_index(const LibraryIndex& index) {
  const std::vector<ToWrite> entries = entries_by_name(index);
  return piece_of(entries);
}

namespace {

// One entry as it stands in the bytes, before anything is made of it.
struct RawEntry {
  char kind;
  FileStamp stamp;
  ContentHash hash;
  std::string_view name, value;
  std::size_t slot;  // its place among the entries of its kind
};

// What is made of one entry into its place in `index`; false when its bytes
// do not read as an entry of its kind, or are not UTF-8.
bool make_entry(const RawEntry& raw, LibraryIndex& index) {
  if (!is_valid_utf8(raw.name) || !is_valid_utf8(raw.value)) return false;
  const auto put = [&](auto& files, auto made) {
    if (!made) return false;
    using T = typename std::decay_t<decltype(*made)>;
    files[raw.slot] = {std::string(raw.name), raw.stamp, raw.hash, std::make_shared<const T>(std::move(*made))};
    return true;
  };
  using Roster = std::optional<PackedNames>;
  switch (raw.kind) {
    case kRecord: return put(index.records, record_of(raw.value));
    case kRoster: {
      auto names = PackedNames::from_bytes(raw.value);
      return names && put(index.rosters, std::optional<Roster>(std::move(names)));
    }
    case kNoRoster: return raw.value.empty() && put(index.rosters, std::optional<Roster>(Roster()));
    case kSpeakers: return put(index.speakers, PackedNames::from_bytes(raw.value));
    case kNotes: return put(index.notes, std::optional<std::string>(raw.value));
    default: return false;
  }
}

// The bytes before the last line "end <entries> <hash>\n" when that line is
// there and the hash is theirs, and the count it names.
std::optional<std::pair<std::string_view, std::size_t>> checked_body(std::string_view bytes) {
  // Read from the end: the entries before it may hold any bytes.
  constexpr std::size_t kHashDigits = 32;
  if (bytes.size() < kHashDigits + 2 || !bytes.ends_with('\n') || bytes[bytes.size() - kHashDigits - 2] != ' ') {
    return std::nullopt;
  }
  const auto written = ContentHash::from_hex(bytes.substr(bytes.size() - kHashDigits - 1, kHashDigits));
  std::size_t digits = bytes.size() - kHashDigits - 2;
  const std::size_t count_end = digits;
  while (digits > 0 && bytes[digits - 1] >= '0' && bytes[digits - 1] <= '9') --digits;
  if (!written || digits == count_end || digits < 4 || bytes.substr(digits - 4, 4) != "end ") return std::nullopt;
  std::size_t count = 0;
  const auto [end, ec] = std::from_chars(bytes.data() + digits, bytes.data() + count_end, count);
  if (ec != std::errc() || end != bytes.data() + count_end) return std::nullopt;
  const std::string_view body = bytes.substr(0, digits - 4);
  if (*written != content_hash(body)) return std::nullopt;
  return std::pair(body, count);
}

}  // namespace

std::optional<LibraryIndex> decode_library_index(std::string_view bytes) {
  const auto checked = checked_body(bytes);
  if (!checked) return std::nullopt;
  Cursor at(checked->first);
  if (!at.literal(kHeader)) return std::nullopt;
  std::vector<RawEntry> entries;
  std::size_t counts[4] = {0, 0, 0, 0};  // records, rosters, speakers, notes
  while (!at.rest().empty()) {
    const auto kind_bytes = at.take(1);
    if (!kind_bytes) return std::nullopt;
    RawEntry raw{(*kind_bytes)[0], {}, {}, {}, {}, 0};
    std::size_t name_size = 0, value_size = 0;
    if (!(at.literal(" ") && at.number(raw.stamp.device) && at.literal(" ") && at.number(raw.stamp.inode) &&
          at.literal(" ") && at.number(raw.stamp.size) && at.literal(" ") && at.number(raw.stamp.modified_ns) &&
          at.literal(" ") && at.number(raw.stamp.changed_ns) && at.literal(" "))) {
      return std::nullopt;
    }
    const auto hash = at.take(32);
    const auto parsed = hash ? ContentHash::from_hex(*hash) : std::nullopt;
    if (!parsed || !(at.literal(" ") && at.number(name_size) && at.literal(" ") && at.number(value_size) &&
                     at.literal("\n"))) {
      return std::nullopt;
    }
    raw.hash = *parsed;
    const auto name = at.take(name_size);
    const auto value = name ? at.take(value_size) : std::nullopt;
    if (!value) return std::nullopt;
    raw.name = *name;
    raw.value = *value;
    switch (raw.kind) {
      case kRecord: raw.slot = counts[0]++; break;
      case kRoster:
      case kNoRoster: raw.slot = counts[1]++; break;
      case kSpeakers: raw.slot = counts[2]++; break;
      case kNotes: raw.slot = counts[3]++; break;
      default: return std::nullopt;
    }
    entries.push_back(raw);
  }
  if (entries.size() != checked->second) return std::nullopt;
  LibraryIndex index;
  index.records.resize(counts[0]);
  index.rosters.resize(counts[1]);
  index.speakers.resize(counts[2]);
  index.notes.resize(counts[3]);
  for (const RawEntry& raw : entries) {
    if (!make_entry(raw, index)) return std::nullopt;
  }
  return index;
}

namespace {

constexpr std::size_t kPieceNameDigits = 16;

std::optional<std::uint64_t> generation_of(std::string_view file) {
  std::uint64_t generation = 0;
  if (file.size() != kPieceNameDigits) return std::nullopt;
  for (const char c : file) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  const auto [end, ec] = std::from_chars(file.data(), file.data() + file.size(), generation, 16);
  if (ec != std::errc() || end != file.data() + file.size()) return std::nullopt;
  return generation;
}

// A piece's entries, when `file` in the folder open on `folder` is a regular
// file of the user's that reads as one.
std::optional<LibraryIndex> read_piece(int folder, const std::string& file, std::size_t& bytes) {
  const Fd fd(::openat(folder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  auto text = read_all_from(fd.get(), st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0, kPieceLimit);
  if (!text || !*text) return std::nullopt;
  bytes = (*text)->size();
  return decode_library_index(**text);
}

}  // namespace

std::optional<StoredLibraryIndex> read_library_index(const std::filesystem::path& folder) {
  // The user's own folder, or the user's own link to one.
  auto opened = open_folder(folder);
  if (!opened) return std::nullopt;
  const Fd at = std::move(*opened);
  StoredLibraryIndex out;
  std::vector<std::pair<std::string, std::uint64_t>> files;
  {
    DIR* const listing = ::fdopendir(::dup(at.get()));
    if (listing == nullptr) return std::nullopt;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      if (const auto generation = generation_of(name)) {
        files.emplace_back(name, *generation);
      } else {
        out.others.emplace_back(name);
      }
    }
    ::closedir(listing);
  }
  // Oldest first.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::optional<LibraryIndex>> read(files.size());
  std::vector<std::size_t> sizes(files.size(), 0);
  {
    // Many small files: on a cold disk the reads wait for it, and several at
    // once share the waits.
    constexpr std::size_t kReaders = 8;
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> readers;
    for (std::size_t t = 0; t < std::min(kReaders, files.size()); ++t) {
      readers.emplace_back([&] {
        for (std::size_t i = next++; i < files.size(); i = next++) read[i] = read_piece(at.get(), files[i].first, sizes[i]);
      });
    }
  }  // joined
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (read[i]) {
      out.pieces.push_back({std::move(files[i].first), files[i].second, sizes[i], std::move(*read[i])});
    } else {
      out.others.push_back(std::move(files[i].first));
    }
  }
  return out;
}

LibraryIndex merge_library_pieces(std::vector<StoredPiece>& pieces) {
  LibraryIndex out;
  // Each kind: every piece's entries after the older pieces', then by name;
  // of a name's entries the last, the newest piece's, stays.
  const auto merge = [&](auto kind, auto& into) {
    for (StoredPiece& piece : pieces) {
      auto& from = piece.index.*kind;
      into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
      from.clear();
    }
    std::stable_sort(into.begin(), into.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < into.size(); ++i) {
      if (i + 1 < into.size() && into[i + 1].name == into[i].name) continue;
      if (kept != i) into[kept] = std::move(into[i]);
      ++kept;
    }
    into.resize(kept);
  };
  merge(&LibraryIndex::records, out.records);
  merge(&LibraryIndex::rosters, out.rosters);
  merge(&LibraryIndex::speakers, out.speakers);
  merge(&LibraryIndex::notes, out.notes);
  return out;
}

std::string library_piece_file(std::uint64_t generation) { return fmt::format("{:016x}", generation); }

Status write_library_piece(const std::filesystem::path& folder, std::string_view file, std::string_view bytes) {
  // The index of an earlier version was a file of this name: the program's
  // own, which no piece needs.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    (void)remove_file(folder);
  }
  TRY(make_own_dir(folder, "library"));
  return write_atomic(folder / file, bytes);
}

void remove_library_files(const std::filesystem::path& folder, const std::vector<std::string>& files) {
  for (const std::string& file : files) (void)remove_file(folder / file);
}

}  // namespace orlavine::session
