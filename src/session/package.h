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
// Far above any real package (a long meeting's is a few megabytes, a hundred
// hours of talk under twenty); a bigger file is refused before it is read. A
// package comes from anyone and is parsed whole: this bounds what it costs.
inline constexpr std::size_t MAX_MEETING_PACKAGE_BYTES = std::size_t{32} << 20;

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

// Writes the package of a stored meeting to `path` (the path is used as
// given): as a new file only the user can read, made beside it and renamed
// into place, so a failed write leaves whatever was there. It replaces a
// regular file of the user's own; anything else at that name (a link, another
// user's file, a folder) is left untouched and the export fails with "{path}
// already exists and is not a file of yours; choose another name." (UI_ENGLISH).
// Otherwise fails with the record's load error or the write error.
Status export_meeting(std::string_view id, const std::filesystem::path& path);

// Reads and checks a package. Error texts are for the user (UI_ENGLISH), except
// a read failure, which is the I/O error's own text. The path may lead through
// links, but only to a regular file of at most MAX_MEETING_PACKAGE_BYTES: a
// FIFO, a device or a bigger file is an invalid package, found without
// waiting on it or reading it.
Result<MeetingPackage> read_meeting_package(const std::filesystem::path& path);

// Reads a package and summarises it; writes nothing to the library. What it
// read is remembered by a digest only, for the import of the same path: what
// the user confirms is what was shown, and a preview the user dismisses holds
// no memory.
Result<PackagePreview> preview_meeting_package(const std::filesystem::path& path);

// Adds the package's meeting to the library under a new id: the local start
// time of its record and the first free "-000" to "-999" suffix, reserved by
// creating its record file exclusively so two imports at once never share it.
// The file is read again; when `path` was previewed and no longer holds the
// bytes its latest preview showed, nothing is imported and it fails with "The
// .orla file changed after the preview; open it again." (UI_ENGLISH).
// The record comes in as done, without error or progress text. After the last
// file is written, calls `wake_sync` (the synchronisation's kick_sync) and
// returns the saved record. A failed write ends the import with its error and
// leaves what was written before it.
Result<SessionRecord> import_meeting(const std::filesystem::path& path, const std::function<void()>& wake_sync);

}  // namespace orlavine::session
