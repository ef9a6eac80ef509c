// One version of a file as a derived file keeps it (the library's index,
// the words index): the stamp the file showed and a hash of its bytes.
//
// An entry made from a file counts while the file shows the very same stamp
// (device, inode, size and times: the change time cannot be set by a
// program, so a file rewritten to its old size and modification time still
// shows). A file that shows another stamp was changed or copied: a copy of
// the library (cp -a, rsync -a, a backup restored) gives every file a new
// inode and change time and keeps its bytes. Only the bytes tell the two
// apart: read again, a file whose hash is the entry's is the same version,
// and what was made of it still holds; the entry then takes the new stamp.
//
// The hash is XXH3's 128 bits. The files are the user's own and the folder
// is theirs alone, so the hash only has to tell their versions apart, not
// withstand someone who crafts a file to match; it keeps up with copying the
// bytes out of the page cache, where SHA-256 took three times as long, and a
// copied library is told from a changed one by reading every file once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/content_hash.h"
#include "core/fs.h"

namespace orlavine {

struct FileVersion {
  FileStamp stamp;
  ContentHash hash;
  bool operator==(const FileVersion&) const = default;
};

enum class VersionMatch {
  Same,        // the file shows the very stamp kept
  ReadToTell,  // another file of the same size: the same version when its bytes hash alike
  Changed,     // of another size: it cannot hold the bytes kept
};

// What a look at a file, showing `now`, tells of the version `kept`.
VersionMatch match_version(const FileVersion& kept, const FileStamp& now);

// The hash a version keeps of a file's bytes.
ContentHash version_hash(std::string_view bytes);

// Whether `bytes` are the bytes of `kept`.
bool holds_version_bytes(const FileVersion& kept, std::string_view bytes);

// The 56 bytes a binary file keeps of a version: device, inode, size,
// modification and change times (eight bytes each, little-endian), then the
// hash.
inline constexpr std::size_t FILE_VERSION_SIZE = 5 * 8 + 16;
void append_file_version(std::string& out, const FileVersion& kept);
// The version kept at the start of `bytes`; none when they are too short.
std::optional<FileVersion> read_file_version(std::string_view bytes);

}  // namespace orlavine
