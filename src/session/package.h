// ".orla" meeting packages: one JSON document that carries a meeting's record,
// note, private notes, segments and participants (no audio) from one library to
// another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "session/record.h"

namespace orlavine::session {

inline constexpr std::string_view MEETING_PACKAGE_MAGIC = "orlavine.meeting";
inline constexpr std::uint64_t MEETING_PACKAGE_VERSION = 1;
// Far above any real package (a long meeting's is a few megabytes); a bigger
// file is refused before it is read.
inline constexpr std::size_t MAX_MEETING_PACKAGE_BYTES = std::size_t{128} << 20;

// A package as read: the whole document and the record it holds.
struct MeetingPackage {
  Json document;
  SessionRecord record;
};

// What a confirmation screen shows before an import.
struct PackagePreview {
  std::string title;
  double started_at = 0.0;
  double duration_seconds = 0.0;
  // The roster when it reads and is not empty, else the distinct speakers of
  // the segments in order of first appearance.
  std::vector<std::string> participants;
  std::uint64_t segment_count = 0;  // 0 when the segments don't read
  bool has_summary = false;         // the record's summary is there and not blank
  bool has_private_notes = false;   // the private notes are a text that is not blank

  bool operator==(const PackagePreview&) const = default;
};

// The reply form, members in declaration order.
OrderedJson package_preview_to_value(const PackagePreview& preview);

// Writes the package of a stored meeting to `path` (created or truncated; the
// path is used as given). Fails with the record's load error or the write error;
// a failed write can leave a partial file.
Status export_meeting(std::string_view id, const std::filesystem::path& path);

// Reads and checks a package. Error texts are for the user (UI_ENGLISH), except
// a read failure, which is the I/O error's own text. The path may lead through
// links, but only to a regular file of at most MAX_MEETING_PACKAGE_BYTES: a
// FIFO, a device or a bigger file is an invalid package, found without
// waiting on it or reading it.
Result<MeetingPackage> read_meeting_package(const std::filesystem::path& path);

// Reads a package and summarises it; writes nothing to the library. The bytes
// read are kept for an import of the same path, so that what the user
// confirms is what was shown even if the file is replaced in between.
Result<PackagePreview> preview_meeting_package(const std::filesystem::path& path);

// Adds the package's meeting to the library under a new id: the local start
// time of its record and the first free "-000" to "-999" suffix, reserved by
// creating its record file exclusively so two imports at once never share it.
// The package is the one the last preview of `path` read (taken, so the next
// import reads again), or read now when there was none.
// The record comes in as done, without error or progress text. After the last
// file is written, calls `wake_sync` (the synchronisation's kick_sync) and
// returns the saved record. A failed write ends the import with its error and
// leaves what was written before it.
Result<SessionRecord> import_meeting(const std::filesystem::path& path, const std::function<void()>& wake_sync);

}  // namespace orlavine::session
