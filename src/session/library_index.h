// What the library listings and searches keep of each meeting's files
// (session/file_caches.h), written beside the library so that a start reads
// one file and only looks at the stamps of the rest: a file read again only
// when it shows another stamp than the one the index names. The index is
// never the source of truth: an entry counts only while its file shows the
// very stamp it was made from, and an index that is missing, does not read,
// or is of another version counts as empty (it is made anew from the files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fs.h"
#include "session/record.h"

namespace orlavine::session {

// The index's name in the data folder; hidden, like the program's other
// files that are not the user's.
inline constexpr std::string_view LIBRARY_INDEX_NAME = ".indice-biblioteca";

using Names = std::vector<std::string>;

// A list of names, each held as its place in one table of the library's
// names: a library keeps two lists per meeting (roster and speakers), and
// most names come back meeting after meeting (the same colleagues), so each
// is held once for the whole library. The table only grows and a name stays
// at its place, so a list's places stay good for the rest of the run; lists
// are made and read from any thread.
class PackedNames {
 public:
  PackedNames() = default;
  explicit PackedNames(const Names& names);
  // The list whose index form (bytes()) is `bytes`; none when they are not one.
  static std::optional<PackedNames> from_bytes(std::string_view bytes);

  Names unpack() const;
  // Whether `test` holds for one of the names, looked at in order without
  // making a copy of any.
  bool any_of(const std::function<bool(std::string_view)>& test) const;
  // How the index writes the list: each name's byte count, a colon and its bytes.
  std::string bytes() const;
  // The same names in the same order: names are held once, so the same places.
  bool operator==(const PackedNames&) const = default;

 private:
  std::vector<std::uint32_t> places_;
};

// One file's entry: the stamp of the file it was made from and what was made.
template <typename T>
struct IndexedFile {
  std::string name;  // the record file's name without ".json"; else the meeting id
  FileStamp stamp;
  std::shared_ptr<const T> value;
};

struct LibraryIndex {
  std::vector<IndexedFile<SessionRecord>> records;
  std::vector<IndexedFile<std::optional<PackedNames>>> rosters;  // none: the file does not read as a roster
  std::vector<IndexedFile<PackedNames>> speakers;
  std::vector<IndexedFile<std::string>> notes;
};

// The index's bytes. A record goes in only when it reads back from them as
// the very same record; one that does not, or that has failed pieces, is left
// out (read from its file).
std::string encode_library_index(const LibraryIndex& index);
// The index of `bytes`; none when they are not an index of this version,
// whole (truncated, changed, or of another version).
std::optional<LibraryIndex> decode_library_index(std::string_view bytes);

// The index kept at `path` (through read_own_file: only the user's own
// regular file is read; anything else there is set aside); none when it is
// missing or does not read.
std::optional<LibraryIndex> read_library_index(const std::filesystem::path& path);
// Writes the index to `path` through write_atomic.
Status write_library_index(const std::filesystem::path& path, const LibraryIndex& index);

}  // namespace orlavine::session
