// Reading and searching what was said: the transcript search, the paged
// transcript reader, the question over meetings and the note writer.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "mcp/params.h"
#include "mcp/tools.h"
#include "session/record.h"
#include "session/transcript.h"

namespace orlavine::mcp {

inline constexpr uint64_t TRANSCRIPT_PAGE_DEFAULT = 40000;
inline constexpr uint64_t TRANSCRIPT_PAGE_MIN = 1000;
inline constexpr uint64_t TRANSCRIPT_PAGE_MAX = 80000;
inline constexpr std::size_t QUERY_CONTEXT_BUDGET = 150000;
inline constexpr std::size_t QUERY_MAX_MEETINGS = 10;

// One page of a transcript from `start`: whole lines while the page, line
// feeds included, stays within `budget` code points (the first line always).
struct TranscriptPage {
  std::string text;  // trailing white space removed
  std::size_t next = 0;  // the first segment not on the page
};
TranscriptPage transcript_page(const std::vector<session::Segment>& segments, std::size_t start, uint64_t budget,
                               bool timestamps);

// The page budget of a `max_chars` argument: 40000 when absent, else 1000 to 80000.
uint64_t transcript_budget(std::optional<uint64_t> max_chars);
// The passage limit of a `limit` argument: 20 when absent, else 1 to 100.
uint64_t passage_limit(std::optional<uint64_t> limit);

// One meeting's block of the question context (heading, participants,
// summary, private notes, and the transcript text when `transcript` is set).
struct QueryMeeting {
  session::SessionRecord record;
  std::optional<std::vector<std::string>> roster;
  std::optional<std::string> private_notes;
  std::optional<std::string> transcript;
};
std::string query_block(const QueryMeeting& meeting);

// The context: blocks in order until the context reaches the budget; the
// last block is cut to what is left of it. The ids of the meetings used.
struct QueryContext {
  std::string text;
  std::vector<std::string> meetings_used;
};
QueryContext query_context(const std::vector<QueryMeeting>& meetings, std::size_t budget = QUERY_CONTEXT_BUDGET);

// The fixed prompt with the context and the question filled in one pass, so
// neither can splice the other's placeholder.
std::string query_prompt(std::string_view context, std::string_view question);

ToolOutcome search_transcripts(const McpContext& context, SearchTranscriptsParams params, std::stop_token stop);
// For tests: how many transcripts search_transcripts has read since the process started.
std::size_t search_transcript_reads();
ToolOutcome get_meeting_transcript(const McpContext& context, GetTranscriptParams params, std::stop_token stop);
ToolOutcome query_meetings(const McpContext& context, QueryMeetingsParams params, std::stop_token stop);
ToolOutcome generate_summary(const McpContext& context, MeetingIdParams params, std::stop_token stop);

}  // namespace orlavine::mcp
