#include "session/file_caches.h"

namespace orlavine::session {

FileCache<std::optional<SessionRecord>> RECORDS_CACHE;
FileCache<std::vector<std::string>> TRANSCRIPT_SPEAKERS_CACHE;
FileCache<std::optional<std::vector<std::string>>> ROSTER_CACHE;

void set_file_caches_settle(std::chrono::nanoseconds settle) {
  RECORDS_CACHE.set_settle(settle);
  TRANSCRIPT_SPEAKERS_CACHE.set_settle(settle);
  ROSTER_CACHE.set_settle(settle);
}

}  // namespace orlavine::session
