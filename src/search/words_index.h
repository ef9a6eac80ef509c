// What each meeting's transcript holds, kept beside the library so that a
// transcript search passes over the meetings that cannot hold its words
// without reading their transcripts. The index only ever rules meetings out,
// and is never the source of truth: an entry counts only while the library
// shows the transcript with the very stamp the entry was made from, a meeting
// without such an entry is read as if there were no index, and an index that
// is missing, does not read, or is of another version counts as empty.
//
// Each meeting's entry is the set of byte trigrams of its transcript's folded
// text (search/fold.h: fold_json), hashed into a fixed number of bits. A
// keyword word occurs in an utterance's folded text only when each of its
// trigrams does, so a meeting one of whose bits is clear for every group
// holds no utterance that matches; a word of fewer than three bytes rules
// nothing out. The file holds the bits slice by slice (one slice per bit,
// one bit per meeting), so a search reads the table of meetings and the few
// slices of its words' trigrams, however large the library.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fs.h"
#include "search/fold.h"

namespace orlavine::search {

// The index's name in the data folder, beside the library index.
inline constexpr std::string_view WORDS_INDEX_NAME = ".indice-palavras";

// Where the index of the current profile's library is kept.
std::filesystem::path words_index_path();

// What the index tells of a search's meetings.
struct WordsVerdict {
  // By meeting: its transcript holds no utterance one of the groups matches.
  std::vector<bool> ruled_out;
  // Some meeting with a transcript has no entry of its transcript's stamp.
  bool uncovered = false;
};

// The verdict of the index at `path` on the meetings `ids`, each with the
// stamp its transcript shows now (none: no transcript to go by). Nothing is
// ruled out when the index does not read, or a group has no word of three
// bytes or more.
WordsVerdict consult_words_index(const std::filesystem::path& path, const std::vector<KeywordGroup>& groups,
                                 const std::vector<std::string_view>& ids,
                                 const std::vector<std::optional<FileStamp>>& stamps);

// Brings the index at `path` up to date with the library's meetings
// (session/file_caches.h): the entries whose transcripts still show their
// stamps are kept, the other transcripts read, and the index written anew
// through write_atomic when anything changed (also every few seconds while a
// long build goes on, so that a run cut short keeps what it did). A
// transcript changed within `settle` before it was read gets no entry yet.
Status refresh_words_index(const std::filesystem::path& path, std::chrono::nanoseconds settle);

// Keeps the index up to date from now on, in a thread of its own at the
// lowest priority: refreshed at once, and again a while after a search met a
// meeting the index does not cover (want_words_index).
void start_words_index_keeper();
void want_words_index();

}  // namespace orlavine::search
