// An append-only file of records, for a derived file kept by small writes: a
// change is one record added at the end, never a rewrite of the whole.
//
// Each record is framed by its length and the hash of its bytes, so what a
// kill or a power cut leaves at the end (a record half written, bytes the
// file system never wrote, a length that leads past the end) fails its
// check: that record and everything after it are never believed, and the
// next append writes over them. The records before it stay good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orlavine {

struct RecordLog {
  std::vector<std::string> records;  // the whole records, in the order they were added
  std::uint64_t whole_bytes = 0;     // the bytes they take, header included: where the next one goes
  bool cut = false;                  // bytes after them did not read as a record
};

// The records of the log at `path` that starts with `magic`, read through
// open_own_file (only the user's own regular file; anything else at the name
// is set aside unread, with a line under `area`). None when there is no log,
// it does not start with `magic` (another kind or version), or it holds more
// than `limit` bytes.
std::optional<RecordLog> read_record_log(const std::filesystem::path& path, std::string_view magic,
                                         std::size_t limit, std::string_view area);

// Adds `records` at the end of the whole records of the log at `path`, over
// whatever cut bytes follow them; a missing log (or one of another magic) is
// made anew, 0600, with `magic` first; flushed to disk (fdatasync) before it
// returns. A write step (write_step) comes first, for tests that end the
// program there. The bytes written; OS errors.
Result<std::size_t> append_record_log(const std::filesystem::path& path, std::string_view magic,
                                      const std::vector<std::string>& records, std::string_view area);

// Replaces the log at `path` with one of `records` alone, through
// write_atomic: what it held besides is let go. The bytes written; OS errors.
Result<std::size_t> write_record_log(const std::filesystem::path& path, std::string_view magic,
                                     const std::vector<std::string>& records);

}  // namespace orlavine
