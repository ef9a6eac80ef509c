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
#pragma once

#include "core/content_hash.h"
#include "core/fs.h"

namespace orlavine {

struct FileVersion {
  FileStamp stamp;
  ContentHash hash;
  bool operator==(const FileVersion&) const = default;
};

}  // namespace orlavine
