// What the library listings and searches read from each meeting's files (its
// record, roster, transcript speakers and private notes), held in memory for
// the whole library and kept up to date from the changes the kernel reports
// for the notes and transcripts folders (core/dir_watch.h): a call reads only
// the files that changed since the last one, and looks at no other.
//
// Where changes cannot be told (a folder not watched, the kernel's queue run
// over), every file is looked at again and read again when it shows another
// stamp than the one it was read with; a file changed within the settle time
// before it was read may have changed again under the same stamp, so it is
// read again at every such look (core/file_cache.h). A file read through the
// user's own link, or with another name elsewhere (a hard link), changes
// unseen by the folders' watch when it is written through that other way: it
// is looked at on every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file_cache.h"
#include "core/file_version.h"
#include "session/library_index.h"
#include "session/record.h"

namespace orlavine::session {

using SharedRecord = std::shared_ptr<const SessionRecord>;

// Every record file of the notes folder that reads, newest id first.
std::vector<SharedRecord> library_records();
// The records of library_records() whose id is one of `ids`, in its order.
std::vector<SharedRecord> library_records(const std::vector<std::string>& ids);

// A participants file's roster; none when the file does not read as one.
std::optional<std::vector<std::string>> library_roster(std::string_view id);
// A transcript's speakers, each once, in the order they first speak; none
// when the transcript does not read.
std::vector<std::string> library_speakers(std::string_view id);
// The meeting's private notes; null when it has none that read.
std::shared_ptr<const std::string> library_private_notes(std::string_view id);

// The same for many meetings at once, in the order of `ids`: the reported
// changes are taken once for all, which a walk over the library needs.
std::vector<std::optional<std::vector<std::string>>> library_rosters(const std::vector<std::string_view>& ids);
std::vector<std::vector<std::string>> library_speakers(const std::vector<std::string_view>& ids);
std::vector<std::shared_ptr<const std::string>> library_private_notes(const std::vector<std::string_view>& ids);
// The rosters and speakers as the library keeps them, for a walk that only
// looks at the names: null where the file does not read, and a roster of
// none where it does not read as one.
std::vector<std::shared_ptr<const std::optional<PackedNames>>> library_packed_rosters(
    const std::vector<std::string_view>& ids);
std::vector<std::shared_ptr<const PackedNames>> library_packed_speakers(const std::vector<std::string_view>& ids);

// The stamps of the transcripts as the library trusts them now, each of
// which names one version of its file: the stamp the speakers above were
// read with, while that still holds (as a call for the speakers would find
// it); else the stamp a look at the file shows. None for a meeting without a
// transcript, or whose transcript changed within the settle time or is read
// through a link. Nothing is read: a library without its index answers with
// a look at each file.
std::vector<std::optional<FileStamp>> library_transcript_stamps(const std::vector<std::string_view>& ids);
// The versions the speakers above were made from (core/file_version.h): the
// stamp, and the hash of the bytes, which a derived file can go by across a
// copy of the library. Each transcript the library holds no entry of, or
// whose stamp is new to it, is read as a call for the speakers would read it;
// none for a meeting without a transcript that reads, or whose transcript
// changed within the settle time or is read through a link. With `spare`,
// what is read is read in the machine's spare time, as the warm-up reads.
// With `unsettled`, a transcript changed within the settle time gives the
// version this call read too: good for what the caller answers now, never
// to be kept.
std::vector<std::optional<FileVersion>> library_transcript_versions(const std::vector<std::string_view>& ids,
                                                                    bool spare = false, bool unsettled = false);

// What is kept is written beside the library (session/library_index.h) and
// taken again by the first call of the next run, which then looks at the
// stamps of the files and reads only those that changed (and makes anew
// only what was made of bytes that changed). Started once the program runs:
// the pieces of the index whose meetings changed are written a few seconds
// later, in a thread of its own.
void start_library_index_writer();
// Reads what the listings and searches read of every meeting, for a start
// to run off the callers' path: a caller meanwhile waits at most for the
// files of a few hundred meetings, and finds the rest ready.
void warm_library();
// Writes the pieces of the index whose meetings changed since they were last
// written, now (for tests).
Status write_library_index_now();
// For tests: the size the index's pieces are cut to (0: the program's own),
// so that a small library makes many pieces.
void set_library_piece_bytes(std::size_t bytes);

// For tests: called by each reader of the library just before it reads a
// file (`spare`: the warm-up's lowest priority), by a call of the spare time
// before it waits for files another call is reading, and before it looks at
// the files whose entries it holds.
struct LibraryTestHooks {
  std::function<void(const std::filesystem::path&, bool spare)> before_read;
  std::function<void()> awaiting;
  std::function<void()> spare_looks;
};
void set_library_test_hooks(LibraryTestHooks hooks);

// How young a file may be and still be kept when changes cannot be told
// (tests set zero); empties the library, and the next call starts over as a
// run's first does, from the index.
void set_file_caches_settle(std::chrono::nanoseconds settle);

// For tests: how many files the library has read since the process started,
// and how many of them it made its values of (a file whose bytes are those a
// value was made from needs none made).
std::size_t library_file_reads();
std::size_t library_values_made();

}  // namespace orlavine::session
