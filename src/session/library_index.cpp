#include "session/library_index.h"

#include <fmt/core.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/utf8.h"

namespace orlavine::session {
namespace {

// The first line: the format and its version. An index of another version
// reads as none, and the next write replaces it.
constexpr std::string_view kHeader = "orlavine library index 1\n";

// Far more than the index of any library a person records, and a bound on
// what a grown or planted file can cost.
constexpr std::size_t kIndexLimit = std::size_t{1} << 30;

// Each entry: a line "<kind> <device> <inode> <size> <modified_ns>
// <changed_ns> <name bytes> <value bytes>", then the name and the value. A
// list of names is each name's byte count, a colon and its bytes. The last
// line is "end <entries>".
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

void append_entry(char kind, std::string_view name, const FileStamp& stamp, std::string_view value,
                  std::string& out) {
  out += fmt::format("{} {} {} {} {} {} {} {}\n", kind, stamp.device, stamp.inode, stamp.size, stamp.modified_ns,
                     stamp.changed_ns, name.size(), value.size());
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

std::string encode_library_index(const LibraryIndex& index) {
  std::string out(kHeader);
  std::size_t entries = 0;
  std::string names;
  for (const auto& file : index.records) {
    names.clear();
    if (!append_record(*file.value, names)) continue;
    const auto back = record_of(names);
    if (!back || *back != *file.value) continue;
    append_entry(kRecord, file.name, file.stamp, names, out);
    ++entries;
  }
  for (const auto& file : index.rosters) {
    append_entry(*file.value ? kRoster : kNoRoster, file.name, file.stamp, *file.value ? (*file.value)->bytes() : "",
                 out);
    ++entries;
  }
  for (const auto& file : index.speakers) {
    append_entry(kSpeakers, file.name, file.stamp, file.value->bytes(), out);
    ++entries;
  }
  for (const auto& file : index.notes) {
    append_entry(kNotes, file.name, file.stamp, *file.value, out);
    ++entries;
  }
  out += fmt::format("end {}\n", entries);
  return out;
}

namespace {

// One entry as it stands in the bytes, before anything is made of it.
struct RawEntry {
  char kind;
  FileStamp stamp;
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
    files[raw.slot] = {std::string(raw.name), raw.stamp, std::make_shared<const T>(std::move(*made))};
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

}  // namespace

std::optional<LibraryIndex> decode_library_index(std::string_view bytes) {
  Cursor at(bytes);
  if (!at.literal(kHeader)) return std::nullopt;
  // First the entries are found by their lengths alone; then what they hold
  // is made, in parts at once where there are many (most of a start's
  // reading of the index is making its values).
  std::vector<RawEntry> entries;
  std::size_t counts[4] = {0, 0, 0, 0};  // records, rosters, speakers, notes
  for (;;) {
    if (at.literal("end ")) {
      std::size_t count = 0;
      if (!at.number(count) || !at.literal("\n") || !at.rest().empty() || count != entries.size()) return std::nullopt;
      break;
    }
    const auto kind_bytes = at.take(1);
    if (!kind_bytes) return std::nullopt;
    RawEntry raw{(*kind_bytes)[0], {}, {}, {}, 0};
    std::size_t name_size = 0, value_size = 0;
    if (!(at.literal(" ") && at.number(raw.stamp.device) && at.literal(" ") && at.number(raw.stamp.inode) &&
          at.literal(" ") && at.number(raw.stamp.size) && at.literal(" ") && at.number(raw.stamp.modified_ns) &&
          at.literal(" ") && at.number(raw.stamp.changed_ns) && at.literal(" ") && at.number(name_size) &&
          at.literal(" ") && at.number(value_size) && at.literal("\n"))) {
      return std::nullopt;
    }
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
  LibraryIndex index;
  index.records.resize(counts[0]);
  index.rosters.resize(counts[1]);
  index.speakers.resize(counts[2]);
  index.notes.resize(counts[3]);
  constexpr std::size_t kEntriesPerMaker = 4096;
  constexpr std::size_t kMakers = 4;
  const std::size_t makers = std::clamp<std::size_t>(entries.size() / kEntriesPerMaker, 1, kMakers);
  std::atomic<bool> whole{true};
  const auto make = [&](std::size_t part) {
    const std::size_t from = entries.size() * part / makers, to = entries.size() * (part + 1) / makers;
    for (std::size_t i = from; i < to && whole.load(std::memory_order_relaxed); ++i) {
      if (!make_entry(entries[i], index)) whole = false;
    }
  };
  {
    std::vector<std::jthread> others;
    for (std::size_t part = 1; part < makers; ++part) others.emplace_back(make, part);
    make(0);
  }  // joined
  if (!whole) return std::nullopt;
  return index;
}

std::optional<LibraryIndex> read_library_index(const std::filesystem::path& path) {
  // Read through the door every file of the program's is read through; its
  // text is checked to be UTF-8 entry by entry as it is made.
  auto fd = open_own_file(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::nullopt;
  auto text = read_all_from(fd->get(), st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0, kIndexLimit);
  if (!text || !*text) return std::nullopt;
  return decode_library_index(**text);
}

Status write_library_index(const std::filesystem::path& path, const LibraryIndex& index) {
  return write_atomic(path, encode_library_index(index));
}

}  // namespace orlavine::session
