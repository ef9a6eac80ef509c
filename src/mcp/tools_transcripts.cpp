#include "mcp/tools_transcripts.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/file_version.h"
#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"
#include "search/filter.h"
#include "search/words_index.h"
#include "session/detail.h"
#include "session/file_caches.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/record.h"
#include "session/store.h"
#include "summarize/chat.h"
#include "summarize/note.h"
#include "summarize/note_reply.h"

namespace orlavine::mcp {
namespace {

std::atomic<std::size_t> TRANSCRIPT_READS{0};

std::string context_line(const session::Segment& s) {
  return fmt::format("[{}] {}: {}", session::transcript_timestamp(s.start), s.speaker, s.text);
}

// One of the meeting's files as text, read as every reader of the library's
// files reads them (read_text_file: only the user's own regular file, never
// waited on, under the size bound); none when it cannot be read.
std::optional<std::string> read_optional_text(const Result<std::filesystem::path>& path) {
  if (!path.ok()) return std::nullopt;
  auto text = read_text_file(*path);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

// The transcripts of the selected meetings that may hold a match, told from
// their bytes by a few threads that run a little ahead of the scan, which
// takes them in order: a file that holds none of the words is never parsed,
// and the scan waits only for the file it is at.
class TranscriptsAhead {
 public:
  // `verdict`: by meeting, what the words index tells of its transcript.
  TranscriptsAhead(const std::vector<session::SharedRecord>& meetings, const std::vector<search::KeywordGroup>& groups,
                   const search::WordsVerdict& verdict)
      : meetings_(meetings), groups_(groups), verdict_(verdict), bytes_(meetings.size()), done_(meetings.size(), false) {
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    for (std::size_t i = 0; i < std::min(threads, meetings.size()); ++i) threads_.emplace_back([this] { work(); });
  }
  ~TranscriptsAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }  // the threads are joined as they go

  // The bytes of meeting `i`'s transcript when they may hold a match; none
  // when they hold none, or there is no transcript. Called with rising `i`.
  std::optional<std::string> take(std::size_t i) {
    std::unique_lock lock(mutex_);
    at_ = i;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_[i]; });
    return std::move(bytes_[i]);
  }

 private:
  // How far the threads may run ahead of the scan: it stops at its limit,
  // and what is read ahead past it is read for nothing.
  static constexpr std::size_t kAhead = 64;

  // The transcript's bytes, unless the index rules them out. A transcript
  // under another stamp than its entry, of the same size, may be a copy of
  // the entry's bytes (a library copied or restored): when their hash says
  // so, the entry's bits hold for them, and the keeper hears of it.
  std::optional<std::string> read(std::size_t i) {
    if (verdict_.ruled_out[i]) return std::nullopt;
    const std::string& id = meetings_[i]->id;
    const auto& copy = verdict_.copies[i];
    if (!copy) {
      auto bytes = read_optional_text(session::transcript_json_path(id));
      if (bytes) ++TRANSCRIPT_READS;
      return bytes;
    }
    const auto path = session::transcript_json_path(id);
    if (!path) return std::nullopt;
    const auto read_at = std::chrono::system_clock::now();  // file times are real times
    auto read = read_stamped_text_file(*path);
    if (!read) return std::nullopt;
    ++TRANSCRIPT_READS;
    if (version_hash(read->text) != copy->hash) return std::move(read->text);
    search::note_words_copy(id, read->stamp, copy->hash, read_at);
    if (copy->rules_out) return std::nullopt;
    return std::move(read->text);
  }

  void work() {
    std::string folded;
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= meetings_.size() || next_ < at_ + kAhead; });
        if (stop_ || next_ >= meetings_.size()) return;
        i = next_++;
      }
      std::optional<std::string> bytes = read(i);
      const bool may = bytes && search::json_may_match(*bytes, groups_, folded);
      {
        std::lock_guard lock(mutex_);
        if (may) bytes_[i] = std::move(bytes);
        done_[i] = true;
      }
      changed_.notify_all();
    }
  }

  const std::vector<session::SharedRecord>& meetings_;
  const std::vector<search::KeywordGroup>& groups_;
  const search::WordsVerdict& verdict_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<std::string>> bytes_;
  std::vector<bool> done_;
  std::size_t next_ = 0;
  std::size_t at_ = 0;
  bool stop_ = false;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace

std::size_t search_transcript_reads() { return TRANSCRIPT_READS.load(); }

uint64_t transcript_budget(std::optional<uint64_t> max_chars) {
  return std::clamp(max_chars.value_or(TRANSCRIPT_PAGE_DEFAULT), TRANSCRIPT_PAGE_MIN, TRANSCRIPT_PAGE_MAX);
}

uint64_t passage_limit(std::optional<uint64_t> limit) { return std::clamp<uint64_t>(limit.value_or(20), 1, 100); }

TranscriptPage transcript_page(const std::vector<session::Segment>& segments, std::size_t start, uint64_t budget,
                               bool timestamps) {
  TranscriptPage page;
  std::size_t chars = 0;
  std::size_t i = std::min(start, segments.size());
  for (; i < segments.size(); ++i) {
    const session::Segment& s = segments[i];
    const std::string line = timestamps ? fmt::format("[{}] {}: {}\n", session::transcript_timestamp(s.start),
                                                      s.speaker, s.text)
                                        : fmt::format("{}: {}\n", s.speaker, s.text);
    const std::size_t n = count_chars(line);
    if (i > start && chars + n > budget) break;
    page.text += line;
    chars += n;
  }
  page.next = i;
  page.text.resize(trim_end(page.text).size());
  return page;
}

std::string query_block(const QueryMeeting& m) {
  const auto date = search::session_local_date(m.record.id);
  std::string block = fmt::format("## [{}] {} ({})\n", m.record.id, m.record.title, date.value_or(""));
  if (m.roster && !m.roster->empty()) {
    std::string names;
    for (std::size_t i = 0; i < m.roster->size(); ++i) names += (i == 0 ? "" : ", ") + (*m.roster)[i];
    block += fmt::format("Participants: {}\n", names);
  }
  if (m.record.summary && !trim(*m.record.summary).empty()) {
    block += fmt::format("\n### Summary\n{}\n", *m.record.summary);
  }
  if (m.private_notes && !trim(*m.private_notes).empty()) {
    block += fmt::format("\n### Private notes\n{}\n", *m.private_notes);
  }
  if (m.transcript) block += fmt::format("\n### Transcript\n{}\n", *m.transcript);
  return block;
}

QueryContext query_context(const std::vector<QueryMeeting>& meetings, std::size_t budget) {
  QueryContext out;
  std::size_t chars = 0;
  for (const QueryMeeting& m : meetings) {
    if (chars >= budget) break;
    const std::string block = query_block(m);
    const std::string_view kept = take_chars(block, budget - chars);
    out.text.append(kept);
    out.text.push_back('\n');
    chars += count_chars(kept) + 1;
    out.meetings_used.push_back(m.record.id);
  }
  return out;
}

std::string query_prompt(std::string_view context, std::string_view question) {
  static constexpr std::string_view kTemplate =
      "You answer questions about the user's recorded work meetings.\n"
      "\n"
      "Use only the meeting material below. Answer in the same language as the question. After each claim, cite "
      "the meeting it came from as [meeting_id]. If the material does not answer the question, say so instead of "
      "guessing.\n"
      "\n"
      "--- MEETINGS ---\n"
      "{context}\n"
      "--- END ---\n"
      "\n"
      "Question: {question}\n";
  std::string out;
  std::size_t at = 0;
  while (at < kTemplate.size()) {
    const std::size_t next = kTemplate.find('{', at);
    if (next == std::string_view::npos) {
      out.append(kTemplate.substr(at));
      break;
    }
    out.append(kTemplate.substr(at, next - at));
    const std::string_view rest = kTemplate.substr(next);
    if (rest.starts_with("{context}")) {
      out.append(context);
      at = next + 9;
    } else if (rest.starts_with("{question}")) {
      out.append(question);
      at = next + 10;
    } else {
      out.push_back('{');
      at = next + 1;
    }
  }
  return out;
}

ToolOutcome search_transcripts(const McpContext& context, SearchTranscriptsParams params, std::stop_token stop) {
  const auto groups = search::keyword_groups(params.keywords);
  if (groups.empty()) return ToolOutcome::failure("Pass at least one non-empty keyword.");
  auto from = search::parse_date_argument(params.from_date);
  if (!from.ok()) return ToolOutcome::failure(from.error().short_text());
  auto to = search::parse_date_argument(params.to_date);
  if (!to.ok()) return ToolOutcome::failure(to.error().short_text());
  search::MeetingFilter filter{params.participant, std::nullopt, *from, *to};
  std::vector<session::SharedRecord> selected = search::filter_meetings(filter, context.folders);
  if (params.meeting_ids) {
    std::vector<std::string> wanted;
    for (const auto& id : *params.meeting_ids) wanted.emplace_back(trim(id));
    std::erase_if(selected, [&](const session::SharedRecord& r) {
      return std::find(wanted.begin(), wanted.end(), r->id) == wanted.end();
    });
  }
  const uint64_t limit = passage_limit(params.limit);
  const std::optional<std::string> speaker = params.speaker ? std::optional(search::fold_text(*params.speaker))
                                                            : std::nullopt;
  // The meetings the words index rules out are passed over unread; every
  // other one is read as if there were no index.
  std::vector<std::string_view> ids;
  ids.reserve(selected.size());
  for (const session::SharedRecord& r : selected) ids.emplace_back(r->id);
  const search::WordsVerdict verdict = search::consult_words_index(search::words_index_path(), groups, ids);
  if (verdict.uncovered) search::want_words_index();
  Json passages = Json::array();
  TranscriptsAhead ahead(selected, groups, verdict);
  for (std::size_t m = 0; m < selected.size(); ++m) {
    const session::SessionRecord& record = *selected[m];
    if (passages.size() >= limit || stop.stop_requested()) break;
    // Most transcripts hold none of the words: their bytes tell so, and only
    // the others are parsed.
    const auto bytes = ahead.take(m);
    if (!bytes) continue;
    const std::vector<session::Segment> segments = session::segments_of(*bytes);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (passages.size() >= limit) break;
      const session::Segment& s = segments[i];
      if (speaker && search::fold_text(s.speaker).find(*speaker) == std::string::npos) continue;
      if (search::count_matched_groups(search::fold_text(s.text), groups) == 0) continue;
      Json before = Json::array();
      Json after = Json::array();
      if (i > 0) before.push_back(context_line(segments[i - 1]));
      if (i + 1 < segments.size()) after.push_back(context_line(segments[i + 1]));
      passages.push_back(Json{{"meeting_id", record.id},
                              {"meeting_title", record.title},
                              {"segment_index", i},
                              {"timestamp", session::transcript_timestamp(s.start)},
                              {"speaker", s.speaker},
                              {"text", s.text},
                              {"context_before", std::move(before)},
                              {"context_after", std::move(after)}});
    }
  }
  Json out = Json::object();
  out["limit_reached"] = passages.size() >= limit;
  out["meetings_searched"] = selected.size();
  out["passage_count"] = passages.size();
  out["passages"] = std::move(passages);
  return ToolOutcome::result(json_tool_result(out));
}

ToolOutcome get_meeting_transcript(const McpContext&, GetTranscriptParams params, std::stop_token) {
  auto record = session::load_session_record(trim(params.meeting_id));
  if (!record.ok()) return ToolOutcome::failure(meeting_not_found(params.meeting_id));
  const std::vector<session::Segment> segments = session::load_segments(record->id);
  Json out = Json::object();
  out["meeting_id"] = record->id;
  if (segments.empty()) {
    const bool pending = record->state == session::SessionState::Recording ||
                         record->state == session::SessionState::Processing;
    out["transcript"] = nullptr;
    out["transcript_status"] = pending ? "pending" : "none";
    out["progress"] = record->progress;
    out["error"] = record->error ? Json(*record->error) : Json(nullptr);
    return ToolOutcome::result(json_tool_result(out));
  }
  const std::size_t n = segments.size();
  const std::size_t start = static_cast<std::size_t>(std::min<uint64_t>(params.offset.value_or(0), n));
  const TranscriptPage page =
      transcript_page(segments, start, transcript_budget(params.max_chars), params.include_timestamps.value_or(true));
  out["title"] = record->title;
  out["total_segments"] = n;
  out["offset"] = start;
  out["truncated"] = page.next < n;
  out["next_offset"] = page.next < n ? Json(page.next) : Json(nullptr);
  out["transcript"] = page.text;
  // A transcript that lacks pieces says which, and which of their stretches
  // still hold the earlier transcription's text, as the meeting answers do.
  if (record->failed_pieces) out["failed_pieces"] = session::failed_pieces_to_value(*record->failed_pieces);
  return ToolOutcome::result(json_tool_result(out));
}

ToolOutcome query_meetings(const McpContext& context, QueryMeetingsParams params, std::stop_token stop) {
  if (trim(params.query).empty()) return ToolOutcome::failure("query cannot be empty.");
  std::vector<QueryMeeting> meetings;
  const bool listed = params.meeting_ids && !params.meeting_ids->empty();
  if (listed) {
    if (params.meeting_ids->size() > QUERY_MAX_MEETINGS) {
      return ToolOutcome::failure(fmt::format("Pass at most {} meeting_ids.", QUERY_MAX_MEETINGS));
    }
    for (const std::string& sent : *params.meeting_ids) {
      auto record = session::load_session_record(trim(sent));
      if (!record.ok()) return ToolOutcome::failure(meeting_not_found(sent));
      meetings.push_back(QueryMeeting{std::move(record).value(), std::nullopt, std::nullopt, std::nullopt});
    }
  } else {
    for (session::SessionRecord& record : session::list_session_records()) {
      auto notes = read_optional_text(session::private_notes_path(record.id));
      if (!record.has_summary && (!notes || trim(*notes).empty())) continue;
      meetings.push_back(QueryMeeting{std::move(record), std::nullopt, std::move(notes), std::nullopt});
    }
    if (meetings.empty()) return ToolOutcome::failure("No meeting has a summary or private notes to answer from yet.");
  }
  for (QueryMeeting& m : meetings) {
    if (auto roster = session::load_participant_roster(m.record.id)) m.roster = std::move(*roster);
    if (listed) {
      m.private_notes = read_optional_text(session::private_notes_path(m.record.id));
      // The path comes from the checked id, never from what the record file says.
      m.transcript = read_optional_text(session::transcript_text_path(m.record.id));
    }
  }
  const QueryContext built = query_context(meetings);
  // Without a store there is no token: the same as a user never signed in.
  if (!context.credentials) return ToolOutcome::failure(std::string(config::NOT_SIGNED_IN));
  auto reply = summarize::chat_completion(*context.config, *context.credentials,
                                          query_prompt(built.text, params.query), *context.clock, stop);
  if (!reply.ok()) return ToolOutcome::failure(reply.error().short_text());
  return ToolOutcome::result(json_tool_result(
      Json{{"answer", summarize::strip_code_fences(*reply)}, {"meetings_used", built.meetings_used}}));
}

ToolOutcome generate_summary(const McpContext& context, MeetingIdParams params, std::stop_token stop) {
  auto record = session::load_session_record(trim(params.meeting_id));
  if (!record.ok()) return ToolOutcome::failure(meeting_not_found(params.meeting_id));
  if (!context.sessions || !context.credentials) return ToolOutcome::failure(std::string(config::NOT_SIGNED_IN));
  auto detail = summarize::generate_note(*context.config, *context.credentials, *context.sessions, record->id,
                                         *context.clock, stop);
  if (!detail.ok()) return ToolOutcome::failure(detail.error().short_text());
  notify_session_changed(context, detail->record.id);
  const auto& r = detail->record;
  return ToolOutcome::result(json_tool_result(
      Json{{"meeting_id", r.id}, {"title", r.title}, {"summary", r.summary ? Json(*r.summary) : Json(nullptr)}}));
}

}  // namespace orlavine::mcp
