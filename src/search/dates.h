// Dates of the search tools: the date arguments assistants pass and the date a
// meeting id holds (the local start time of the recording).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orlavine::search {

using CalendarDate = std::chrono::year_month_day;

// The whole text as "%Y-%m-%d" (four-digit year, one- or two-digit month and
// day): nothing before or after, and the date must exist (2025-02-30 fails).
Result<CalendarDate> parse_ymd_date(std::string_view text);

// The bound a `from_date`/`to_date` argument sets: none when absent or blank;
// otherwise its first ten bytes (when byte 10 starts a character) or the whole
// text is parsed, untrimmed. Fails with "Invalid date '{}'. Use YYYY-MM-DD."
// quoting the argument as passed.
Result<std::optional<CalendarDate>> parse_date_argument(const std::optional<std::string>& argument);

// The local start of a meeting from its id, "%Y%m%d-%H%M%S-%3f" or the older
// "%Y%m%d-%H%M%S", nothing before or after.
struct MeetingTime {
  CalendarDate date;
  int hour = 0;
  int minute = 0;
};
std::optional<MeetingTime> meeting_time(std::string_view id);
std::optional<CalendarDate> meeting_date(std::string_view id);

// "%Y-%m-%dT%H:%M" of the id's local start, or nothing when it is no date.
std::optional<std::string> session_local_date(std::string_view id);

// The local calendar date of a wall-clock instant.
CalendarDate local_date(std::chrono::system_clock::time_point when);

}  // namespace orlavine::search
