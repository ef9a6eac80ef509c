/*
 * Turns date arguments and meeting ids into calendar dates by scanning their digits. The digit
 * readers report failure as -1, and make_date then lets only existing dates through. meeting_time
 * alone takes ids apart; meeting_date and session_local_date reshape its result and pass on its
 * empty answer.
 */
#include "search/dates.h"

#include <fmt/core.h>

#include <ctime>

#include "core/text.h"

namespace orlavine::search {
namespace {

// `n` ASCII digits at `pos` as a number, or -1.
int digits_at(std::string_view s, std::size_t pos, std::size_t n) {
  // Checked before any read, so a text that is too short gives -1.
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// One or two digits starting at `pos`; advances `pos`.
int small_number(std::string_view s, std::size_t& pos) {
  std::size_t n = 0;
  while (n < 2 && pos + n < s.size() && s[pos + n] >= '0' && s[pos + n] <= '9') ++n;
  if (n == 0) return -1;
  // Takes at most two digits: "123" gives 12 and leaves `pos` on the 3, where the caller's
  // separator or end check fails.
  const int v = digits_at(s, pos, n);
  pos += n;
  return v;
}

std::optional<CalendarDate> make_date(int y, int m, int d) {
  // The range check precedes the casts to unsigned; ok() below then rejects days the month lacks,
  // such as 2023-02-29.
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  const CalendarDate date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                          std::chrono::day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

Result<CalendarDate> parse_ymd_date(std::string_view text) {
  const Error bad("input contains invalid characters");
  const int year = digits_at(text, 0, 4);
  if (year < 0 || text.size() < 5 || text[4] != '-') return bad;
  std::size_t pos = 5;
  const int month = small_number(text, pos);
  if (month < 0 || pos >= text.size() || text[pos] != '-') return bad;
  ++pos;
  const int day = small_number(text, pos);
  if (day < 0 || pos != text.size()) return bad;
  const auto date = make_date(year, month, day);
  if (!date) return Error("input is out of range");
  return *date;
}

Result<std::optional<CalendarDate>> parse_date_argument(const std::optional<std::string>& argument) {
  if (!argument || trim(*argument).empty()) return std::optional<CalendarDate>();
  std::string_view text = *argument;
  // "2025-03-01T10:00" is cut to a valid date, but "2025-3-1T10:00" becomes "2025-3-1T1" and fails
  // on the leftover "T1".
  if (text.size() > 10 && is_char_boundary(text, 10)) text = text.substr(0, 10);
  auto date = parse_ymd_date(text);
  if (!date.ok()) return Err(fmt::format("Invalid date '{}'. Use YYYY-MM-DD.", *argument));
  return std::optional<CalendarDate>(*date);
}

std::optional<MeetingTime> meeting_time(std::string_view id) {
  // Either length, as in 20250301-143005 or 20250301-143005-123, makes the fixed indexes below
  // valid.
  if (id.size() != 15 && id.size() != 19) return std::nullopt;
  if (id[8] != '-') return std::nullopt;
  if (id.size() == 19 && (id[15] != '-' || digits_at(id, 16, 3) < 0)) return std::nullopt;
  const int y = digits_at(id, 0, 4), mo = digits_at(id, 4, 2), d = digits_at(id, 6, 2);
  const int h = digits_at(id, 9, 2), mi = digits_at(id, 11, 2), s = digits_at(id, 13, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  // Second 60 admits a leap second; seconds are checked but not returned.
  if (h > 23 || mi > 59 || s > 60) return std::nullopt;
  const auto date = make_date(y, mo, d);
  if (!date) return std::nullopt;
  return MeetingTime{*date, h, mi};
}

std::optional<CalendarDate> meeting_date(std::string_view id) {
  const auto t = meeting_time(id);
  if (!t) return std::nullopt;
  return t->date;
}

std::optional<std::string> session_local_date(std::string_view id) {
  const auto t = meeting_time(id);
  if (!t) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", static_cast<int>(t->date.year()),
                     static_cast<unsigned>(t->date.month()), static_cast<unsigned>(t->date.day()), t->hour,
                     t->minute);
}

CalendarDate local_date(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025.
  return *make_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace orlavine::search
