// What the library listings and searches keep of each meeting's files
// (session/file_caches.h), written beside the library so that a start reads
// the index and only looks at the stamps of the files: a file is read again
// only when it shows another stamp than the one its entry names, and what is
// made of it is made again only when its bytes are not those the entry was
// made from (a copy of the library shows new stamps, not new bytes). The
// index is never the source of truth: an entry counts only while its file
// shows that very stamp or those very bytes.
//
// The index is a folder of pieces, each holding the entries of a range of
// meetings, so that a change to one meeting rewrites one piece of some tens
// of kilobytes, however large the library. A piece reads whole or not at
// all: its last line holds the hash of the rest, so a piece a crash or a
// power cut left cut or unwritten counts as none, and only its meetings'
// files are read again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/content_hash.h"
#include "core/error.h"
#include "core/fs.h"
#include "session/record.h"

namespace orlavine::session {

// The index's folder in the data folder; hidden, like the program's other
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

// One file's entry: the stamp of the file it was made from, the hash of the
// bytes it was made from, and what was made.
template <typename T>
struct IndexedFile {
  std::string name;  // the record file's name without ".json"; else the meeting id
  FileStamp stamp;
  ContentHash hash;
  std::shared_ptr<const T> value;
};

struct LibraryIndex {
  std::vector<IndexedFile<SessionRecord>> records;
  std::vector<IndexedFile<std::optional<PackedNames>>> rosters;  // none: the file does not read as a roster
  std::vector<IndexedFile<PackedNames>> speakers;
  std::vector<IndexedFile<std::string>> notes;
};

// An entry whose value takes more bytes than this is left out (read from its
// file at a start): one meeting's long notes do not make every change to its
// piece a large write.
inline constexpr std::size_t LIBRARY_INDEX_ENTRY_LIMIT = 32 * 1024;

// One piece's bytes, and the least name of its entries.
struct EncodedPiece {
  std::string first;
  std::string bytes;
};

// The pieces that hold `index`: its entries in the order of their names,
// each name's entries in one piece, the pieces cut between names so that
// each holds about `target` bytes; one piece when the whole holds no more
// than `most`. A record goes in only when it reads back from the bytes as
// the very same record; one that does not, or that has failed pieces, is
// left out (read from its file), as is an entry past LIBRARY_INDEX_ENTRY_LIMIT.
// No piece for an index without entries.
std::vector<EncodedPiece> encode_library_pieces(const LibraryIndex& index, std::size_t target, std::size_t most);
// The whole index as one piece (an empty one when it has no entries).
std::string encode_library_index(const LibraryIndex& index);
// The entries of a piece's `bytes`; none when they are not a piece of this
// version, whole (cut, changed, or of another version).
std::optional<LibraryIndex> decode_library_index(std::string_view bytes);

// One piece kept in the index's folder.
struct StoredPiece {
  std::string file;          // its name in the folder
  std::uint64_t generation;  // its place in the order the pieces were written
  std::size_t bytes;
  LibraryIndex index;
};
// What the index's folder holds: the pieces that read, oldest first, and the
// names of the other files in it (pieces that do not read, a write cut
// short), which are the program's to remove.
struct StoredLibraryIndex {
  std::vector<StoredPiece> pieces;
  std::vector<std::string> others;
};

// The pieces in the index's folder at `folder`, read at once by a few
// threads; none when no folder of the user's own stands there (a missing
// one, the index file of an earlier version, anything else). Each piece is
// read only when it is a regular file of the user's.
std::optional<StoredLibraryIndex> read_library_index(const std::filesystem::path& folder);
// Every name's entry of each kind from the newest piece that has one (a
// crash between the writing of a piece and the removal of the one it
// replaces leaves both), in the order of the names; the pieces are emptied.
LibraryIndex merge_library_pieces(std::vector<StoredPiece>& pieces);

// The name of the piece of `generation`.
std::string library_piece_file(std::uint64_t generation);
// Writes a piece into the index's folder (made when missing, 0700; the index
// file of an earlier version there is removed, and anything else that is not
// a folder of the user's set aside) through write_atomic.
Status write_library_piece(const std::filesystem::path& folder, std::string_view file, std::string_view bytes);
// Removes files of the index's folder that no piece needs any more.
void remove_library_files(const std::filesystem::path& folder, const std::vector<std::string>& files);

}  // namespace orlavine::session
