// A generated meeting library for the benchmarks: a heavy user's meetings,
// written the way the store keeps them. Each meeting is one hour: about 700
// utterances, about 68 KB of transcript text (133 KB as JSON), a roster of
// two to eight people, a Markdown summary on most, private notes on some,
// and the meetings spread over folders. The same count always gives the same
// bytes, so a library made once can be reused by later runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace orlavine::bench {

struct LibraryShape {
  std::size_t meetings = 1000;
  std::size_t utterances = 700;  // per meeting
  std::size_t folders = 20;      // each holds every folders-th meeting
};

// A word that occurs in no generated text, title, summary, note or name.
inline constexpr const char* ABSENT_WORD = "xilofone";
// A phrase said once in every 200th meeting (its utterance 350).
inline constexpr const char* RARE_PHRASE = "proposta comercial revisada";
// A participant in about one meeting in 25.
inline constexpr const char* RARE_PARTICIPANT = "Yasmin Quintela";

// The id of the n-th meeting, oldest first: five meetings a workday (09:00,
// 10:30, 13:00, 14:30, 16:00) from Monday 2018-01-01 on.
std::string meeting_id(std::size_t n);

// Writes the library into the data folder of the current profile
// (config::profile_dir()), with plain writes: no fsync, no temporary files.
void write_library(const LibraryShape& shape);

// Points the profile folder at `profile` and makes sure it holds the library
// of `shape`: written when the folder holds no complete library of that shape
// (a marker file is written last). Returns whether it wrote it. The files of
// a library just written are younger than the few seconds within which the
// file caches re-read a file: wait FILE_CACHE_SETTLE before timing warm runs.
bool ensure_library(const std::filesystem::path& profile, const LibraryShape& shape);

// The transcript JSON files of the current profile's library, for a grep of
// the same bytes the transcript search reads.
std::vector<std::filesystem::path> transcript_json_files();

}  // namespace orlavine::bench
