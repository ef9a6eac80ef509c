// The candidate filter over the meeting library (date, folder, participant) and
// the keyword score of a meeting over its title, AI summary and private notes.
// The library is held in memory (session/file_caches.h): a call reads only the
// files that changed since the last one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "search/dates.h"
#include "search/fold.h"
#include "search/folder_source.h"
#include "search/paginate.h"
#include "session/file_caches.h"
#include "session/record.h"

namespace orlavine::search {

struct MeetingFilter {
  std::optional<std::string> participant;  // folded substring of a roster name or transcript speaker
  std::optional<std::string> folder_id;    // exact id of a folder
  std::optional<CalendarDate> from_date;   // inclusive
  std::optional<CalendarDate> to_date;     // inclusive
};

using MeetingPage = Page<session::SharedRecord>;

// The records that pass, newest first. A folder id that names no folder gives
// none; a record whose id is no date passes only while no date bound is set.
std::vector<session::SharedRecord> filter_meetings(const MeetingFilter& filter, const FolderSource& folders);

struct ScoredMeeting {
  unsigned score = 0;
  session::SharedRecord record;
};

// The candidates matching at least one group, with the number of groups
// matched, in candidate order.
std::vector<ScoredMeeting> score_meetings(const std::vector<session::SharedRecord>& candidates,
                                          const std::vector<KeywordGroup>& groups);

// Highest score first; equal scores by id, greater first.
void sort_scored_meetings(std::vector<ScoredMeeting>& scored);

}  // namespace orlavine::search
