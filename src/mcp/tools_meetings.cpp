/*
 * Answers the read-only questions about meetings: a page of them by date and folder, a page ranked
 * by keywords, or the details of a few named ones. Both paged tools turn their arguments into a
 * filter, let the search code pick the records, cut one page and format it in the same way. They
 * read the folders once and use that one copy for the filter and for the summaries, so the two
 * agree within a call. The detail tool loads each meeting by itself and reports those it could not
 * load beside the others.
 */
#include "mcp/tools_meetings.h"

#include <fmt/core.h>

#include <algorithm>

#include "core/text.h"
#include "mcp/meeting_json.h"
#include "search/filter.h"
#include "session/detail.h"

namespace orlavine::mcp {
namespace {

using search::CalendarDate;
using namespace std::chrono;

constexpr std::size_t kMaxMeetingIds = 10;

struct Bounds {
  std::optional<CalendarDate> from;
  std::optional<CalendarDate> to;
};

// Counted through sys_days, so month and year ends come out right: one day before 1 March is the
// last of February, leap year or not.
CalendarDate plus_days(CalendarDate d, int days) { return CalendarDate(sys_days(d) + std::chrono::days(days)); }

// The bounds of a preset range; weeks start on Monday.
Bounds time_range_bounds(TimeRange range, CalendarDate today) {
  // ISO numbers run from Monday 1 to Sunday 7, so this is 0 to 6. On Wednesday the 14th it is 2
  // and `monday` is the 12th; LastWeek is then the 5th to the 11th, and Last7Days the 8th to the
  // 14th, seven days with both ends counted.
  const int since_monday = static_cast<int>(weekday(sys_days(today)).iso_encoding()) - 1;
  const CalendarDate monday = plus_days(today, -since_monday);
  switch (range) {
    case TimeRange::Today: return {today, today};
    case TimeRange::Last7Days: return {plus_days(today, -6), today};
    case TimeRange::Last30Days: return {plus_days(today, -29), today};
    case TimeRange::ThisWeek: return {monday, today};
    case TimeRange::LastWeek: return {plus_days(monday, -7), plus_days(monday, -1)};
    case TimeRange::All: break;
  }
  return {};
}

Result<Bounds> date_arguments(const std::optional<std::string>& from, const std::optional<std::string>& to) {
  Bounds b;
  // The first date that cannot be read ends the call with its message, so with two bad ones the
  // caller hears about `from`.
  b.from = TRY(search::parse_date_argument(from));
  b.to = TRY(search::parse_date_argument(to));
  return b;
}

// The folder file is read once per call, however many meetings the call names.
std::vector<search::FolderRef> read_folders(const McpContext& context) {
  return context.folders ? context.folders() : std::vector<search::FolderRef>();
}

search::FolderSource folders_read(const std::vector<search::FolderRef>& folders) {
  // Holds a reference, not a copy: the vector must outlive the returned source. Both callers keep
  // it in a local until the page is formatted.
  return [&folders] { return folders; };
}

std::string page_result(const std::vector<search::FolderRef>& folders, const search::MeetingPage& page) {
  Json meetings = Json::array();
  for (const auto& record : page.meetings) meetings.push_back(meeting_summary_json(folders, *record));
  Json out = Json::object();
  out["meetings"] = std::move(meetings);
  // Null marks the last page; otherwise the caller passes this number back as `offset`.
  out["next_offset"] = page.has_more ? Json(page.next_offset) : Json(nullptr);
  out["total_count"] = page.total;
  return json_tool_result(out);
}

}  // namespace

ToolOutcome list_meetings(const McpContext& context, ListMeetingsParams params, std::stop_token) {
  Bounds bounds;
  // A single explicit date is enough to set `time_range` aside: `from_date` with Today gives an
  // open end, not today's.
  if (params.from_date || params.to_date) {
    auto b = date_arguments(params.from_date, params.to_date);
    if (!b.ok()) return ToolOutcome::failure(b.error().short_text());
    bounds = *b;
  } else {
    bounds = time_range_bounds(params.time_range.value_or(TimeRange::All),
                               search::local_date(context.clock->wall_now()));
  }
  // Left out gives 50, 0 becomes 1 and 500 becomes 200; an odd limit is adjusted, not refused.
  const uint64_t limit = std::clamp<uint64_t>(params.limit.value_or(50), 1, 200);
  search::MeetingFilter filter{std::nullopt, params.folder_id, bounds.from, bounds.to};
  const auto folders = read_folders(context);
  auto page = search::paginate(search::filter_meetings(filter, folders_read(folders)), params.offset.value_or(0), limit);
  return ToolOutcome::result(page_result(folders, page));
}

ToolOutcome get_meetings(const McpContext& context, GetMeetingsParams params, std::stop_token) {
  if (params.meeting_ids.empty() || params.meeting_ids.size() > kMaxMeetingIds) {
    return ToolOutcome::failure(fmt::format("Pass between 1 and {} meeting_ids.", kMaxMeetingIds));
  }
  Json meetings = Json::array();
  Json not_found = Json::array();
  for (const std::string& id : params.meeting_ids) {
    auto detail = session::load_session_detail(trim(id));
    if (!detail.ok()) {
      // One meeting that fails to load does not fail the call. The id is returned as sent, before
      // trimming, so the caller can match it to its own list.
      not_found.push_back(id);
      continue;
    }
    const session::SessionRecord& record = detail->record;
    Json meeting = meeting_summary_json(context, record);
    meeting["summary"] = record.summary ? Json(*record.summary) : Json(nullptr);
    meeting["summary_backend"] = record.summary_backend ? Json(*record.summary_backend) : Json(nullptr);
    meeting["private_notes"] = detail->private_notes;
    Json speakers = Json::array();
    // Views into the segments of `detail`, which lives until the end of this round. Speakers come
    // out in the order they first speak.
    std::vector<std::string_view> seen;
    for (const session::Segment& s : detail->segments) {
      if (std::find(seen.begin(), seen.end(), s.speaker) != seen.end()) continue;
      seen.push_back(s.speaker);
      speakers.push_back(s.speaker);
    }
    meeting["speakers"] = std::move(speakers);
    meeting["segment_count"] = detail->segments.size();
    meeting["progress"] = record.progress;
    meeting["error"] = record.error ? Json(*record.error) : Json(nullptr);
    meetings.push_back(std::move(meeting));
  }
  return ToolOutcome::result(json_tool_result(Json{{"meetings", std::move(meetings)}, {"not_found", std::move(not_found)}}));
}

ToolOutcome search_meetings(const McpContext& context, SearchMeetingsParams params, std::stop_token) {
  auto bounds = date_arguments(params.from_date, params.to_date);
  if (!bounds.ok()) return ToolOutcome::failure(bounds.error().short_text());
  const uint64_t limit = std::clamp<uint64_t>(params.limit.value_or(30), 1, 100);
  const auto groups = search::keyword_groups(params.keywords.value_or(std::vector<std::string>()));
  search::MeetingFilter filter{params.participant, params.folder_id, bounds->from, bounds->to};
  const auto folders = read_folders(context);
  // Participant, folder and dates narrow the list first, so only the meetings left are scored.
  std::vector<session::SharedRecord> candidates = search::filter_meetings(filter, folders_read(folders));
  std::vector<session::SharedRecord> ranked;
  // Without keywords there is nothing to rank by, and the filter's own order stands.
  if (groups.empty()) {
    ranked = std::move(candidates);
  } else {
    auto scored = search::score_meetings(candidates, groups);
    search::sort_scored_meetings(scored);
    ranked.reserve(scored.size());
    for (auto& s : scored) ranked.push_back(std::move(s.record));
  }
  // Cut after ranking, so `offset` counts places in the ranked list and the total covers the
  // ranked meetings, not all candidates.
  auto page = search::paginate(std::move(ranked), params.offset.value_or(0), limit);
  return ToolOutcome::result(page_result(folders, page));
}

}  // namespace orlavine::mcp
