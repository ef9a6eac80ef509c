// What a derived file keeps of each file it was made from, so that it can
// tell later, without reading the file, that the file is still the same, and
// by reading it, that a file under another stamp holds the same bytes.
//
// A file's stamp (core/fs.h) tells at a glance that it is the very file: any
// change moves its change time, which no program can set back. A copy (cp -a,
// rsync -a, a restore from a backup, another machine) is another inode with
// another change time, though of the same size and most often the same
// modification time; so is a file changed behind the program's back with its
// size and times put back. Only the bytes tell the two apart: the hash of the
// bytes kept beside the stamp does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/content_hash.h"
#include "core/fs.h"

namespace orlavine {

struct KeptStamp {
  FileStamp stamp;
  ContentHash hash;
  bool operator==(const KeptStamp&) const = default;
};

enum class KeptMatch {
  Same,        // the file shows the very stamp kept
  ReadToTell,  // another file of the same size: it holds the bytes kept when they hash alike
  Changed,     // of another size: it cannot hold the bytes kept
};

KeptMatch match_kept(const KeptStamp& kept, const FileStamp& now);

// Whether `bytes` are the bytes kept.
bool holds_kept_bytes(const KeptStamp& kept, std::string_view bytes);

// The 56 bytes a binary file keeps of it: device, inode, size, modification
// and change times (eight bytes each, little-endian), then the hash.
inline constexpr std::size_t KEPT_STAMP_SIZE = 5 * 8 + 16;
void append_kept_stamp(std::string& out, const KeptStamp& kept);
// The stamp kept at the start of `bytes`; none when they are too short.
std::optional<KeptStamp> read_kept_stamp(std::string_view bytes);

}  // namespace orlavine
