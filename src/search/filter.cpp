#include "search/filter.h"

#include <algorithm>

#include "core/fs.h"
#include "session/files.h"
#include "session/participants.h"
#include "session/store.h"
#include "session/transcript.h"

namespace orlavine::search {
namespace {

bool passes_dates(const MeetingFilter& filter, std::string_view id) {
  const auto date = meeting_date(id);
  if (!date) return !filter.from_date && !filter.to_date;
  if (filter.from_date && *date < *filter.from_date) return false;
  if (filter.to_date && *date > *filter.to_date) return false;
  return true;
}

bool passes_participant(std::string_view id, const std::string& folded_participant) {
  const auto matches = [&](const std::string& name) {
    return fold_text(name).find(folded_participant) != std::string::npos;
  };
  // The roster is the small file: a match there spares the transcript.
  const auto roster = session::load_participant_roster(id);
  if (roster && std::any_of(roster->begin(), roster->end(), matches)) return true;
  const auto speakers = session::load_transcript_speakers(id);
  return std::any_of(speakers.begin(), speakers.end(), matches);
}

std::string private_notes(std::string_view id) {
  auto path = session::private_notes_path(id);
  if (!path.ok()) return {};
  auto text = read_text_file(*path);
  return text.ok() ? std::move(text).value() : std::string();
}

}  // namespace

std::vector<session::SessionRecord> filter_meetings(const MeetingFilter& filter, const FolderSource& folders) {
  std::optional<std::vector<std::string>> members;
  if (filter.folder_id) {
    std::vector<FolderRef> all = folders ? folders() : std::vector<FolderRef>();
    const auto it = std::find_if(all.begin(), all.end(), [&](const FolderRef& f) { return f.id == *filter.folder_id; });
    if (it == all.end()) return {};
    members = std::move(it->session_ids);
  }
  const std::optional<std::string> participant =
      filter.participant ? std::optional<std::string>(fold_text(*filter.participant)) : std::nullopt;

  std::vector<session::SessionRecord> out;
  for (session::SessionRecord& record : session::list_session_records()) {
    if (!passes_dates(filter, record.id)) continue;
    if (members && std::find(members->begin(), members->end(), record.id) == members->end()) continue;
    if (participant && !passes_participant(record.id, *participant)) continue;
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<ScoredMeeting> score_meetings(std::vector<session::SessionRecord> candidates,
                                          const std::vector<KeywordGroup>& groups) {
  std::vector<ScoredMeeting> scored;
  for (session::SessionRecord& record : candidates) {
    std::string text = record.title;
    text += '\n';
    text += record.summary.value_or("");
    text += '\n';
    text += private_notes(record.id);
    const unsigned score = count_matched_groups(fold_text(text), groups);
    if (score > 0) scored.push_back(ScoredMeeting{score, std::move(record)});
  }
  return scored;
}

void sort_scored_meetings(std::vector<ScoredMeeting>& scored) {
  std::stable_sort(scored.begin(), scored.end(), [](const ScoredMeeting& a, const ScoredMeeting& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.record.id > b.record.id;
  });
}

}  // namespace orlavine::search
