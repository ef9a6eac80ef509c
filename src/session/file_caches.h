// The process-wide caches of what the library listings and searches read from
// each meeting's files (see core/file_cache.h for when an entry counts).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/file_cache.h"
#include "session/record.h"

namespace orlavine::session {

// A record file's record; none when it does not read as one.
extern FileCache<std::optional<SessionRecord>> RECORDS_CACHE;
// A transcript file's speakers, each once, in the order they first speak.
extern FileCache<std::vector<std::string>> TRANSCRIPT_SPEAKERS_CACHE;
// A participants file's roster; none when the file does not read as one.
extern FileCache<std::optional<std::vector<std::string>>> ROSTER_CACHE;

// How young a file may be and still be kept, for every cache above (tests
// set zero to see entries kept for files they just wrote); empties them.
void set_file_caches_settle(std::chrono::nanoseconds settle);

}  // namespace orlavine::session
