// What each meeting's transcript holds, kept beside the library so that a
// transcript search passes over the meetings that cannot hold its words
// without reading their transcripts. The index only ever rules meetings out,
// and is never the source of truth: a meeting counts as covered only while
// its transcript shows the very stamp an entry was made from, a meeting
// without such an entry is read as if there were no index, and what does not
// read whole (a piece cut short or changed, a log's cut end, another version)
// counts for nothing.
//
// The index is a folder of pieces and a log (search/words_pieces.h). A build
// writes a piece for each few hundred transcripts as it goes, so a run cut
// short keeps what it did and the next one goes on from there; a change to a
// few transcripts adds a few kilobytes to the log, which goes into a piece
// once it holds as many as one. A copy of the library (cp -a, rsync -a, a
// restore) shows every transcript under a new stamp: the transcripts are
// read again, but only to tell by the hash of their bytes that they are
// those of an entry, whose bits then hold for them.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/content_hash.h"
#include "core/error.h"
#include "core/file_cache.h"
#include "core/fs.h"
#include "search/fold.h"

namespace orlavine::search {

// The index's folder in the data folder, beside the library index.
inline constexpr std::string_view WORDS_INDEX_NAME = ".indice-palavras";

// Where the index of the current profile's library is kept.
std::filesystem::path words_index_path();

// A meeting whose transcript shows another stamp than its entry, but the
// same size: it may be a copy of the bytes the entry was made from.
struct CopyCheck {
  ContentHash hash;        // of the entry's bytes
  bool rules_out = false;  // the entry's bits hold no match of the search's groups
};

// What the index tells of a search's meetings.
struct WordsVerdict {
  // By meeting: its transcript holds no utterance one of the groups matches.
  std::vector<bool> ruled_out;
  // By meeting not covered: an entry whose bytes its transcript may hold.
  std::vector<std::optional<CopyCheck>> copies;
  // Some meeting with a transcript has no entry of its transcript's stamp.
  bool uncovered = false;
};

// The verdict of the index in `folder` on the meetings `ids`, by the stamps
// their transcripts show now. Nothing is ruled out when the index does not
// read, or a group has no word of three bytes or more.
WordsVerdict consult_words_index(const std::filesystem::path& folder, const std::vector<KeywordGroup>& groups,
                                 const std::vector<std::string_view>& ids);

// A search that read meeting `id`'s transcript, under `stamp` at `read_at`,
// found the bytes of a copy check's hash: the keeper then notes the new stamp
// without reading the transcript again.
void note_words_copy(std::string_view id, const FileStamp& stamp, const ContentHash& hash,
                     std::chrono::system_clock::time_point read_at);

struct WordsRefresh {
  // A transcript changed within this before it was read gets no entry yet.
  std::chrono::nanoseconds settle = FILE_CACHE_SETTLE;
  // While a long build goes on, what was read is written at least this
  // often, so that a run cut short keeps it; null: the real clock.
  Clock* clock = nullptr;
  std::chrono::nanoseconds write_every = std::chrono::seconds(10);
  // A piece holds this many signatures, or records without one.
  std::size_t piece_signatures = 512;
  std::size_t piece_records = 8192;
  // A log past this size, of which half is no longer of use, is written anew.
  std::size_t log_bytes = std::size_t{256} << 10;
  // Transcripts read at once.
  std::size_t readers = 4;
  // Read and work out as batch work at a mild nice, behind the program's
  // other work (the keeper).
  bool background = false;
};

// Brings the index in `folder` up to date with the library's meetings
// (session/file_caches.h): the transcripts without an entry of their stamp
// are read (a copy's only hashed), their entries written, and what is no
// longer of use let go once enough of it gathered.
Status refresh_words_index(const std::filesystem::path& folder, const WordsRefresh& how = {});

// Keeps the index up to date from now on, in a thread of its own that runs
// behind the program's other work: refreshed at once, and again a
// while after a search met a meeting the index does not cover
// (want_words_index).
void start_words_index_keeper();
void want_words_index();

// For tests: how many transcripts refreshes have read, and how many bytes
// they wrote, since the process started.
std::size_t words_index_reads();
std::size_t words_index_written_bytes();

}  // namespace orlavine::search
