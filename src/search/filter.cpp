#include "search/filter.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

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

// The folded title, summary and private notes of a meeting, kept while the
// record and the notes are the very values the library holds (they are kept
// here too, so an address is never taken for a newer value's).
struct SearchText {
  session::SharedRecord record;
  std::shared_ptr<const std::string> notes;
  std::shared_ptr<const std::string> folded;
};
std::mutex SEARCH_TEXTS_LOCK;
std::unordered_map<std::string, SearchText> SEARCH_TEXTS;

std::shared_ptr<const std::string> search_text(const session::SharedRecord& record) {
  std::shared_ptr<const std::string> notes = session::library_private_notes(record->id);
  {
    std::lock_guard lock(SEARCH_TEXTS_LOCK);
    const auto it = SEARCH_TEXTS.find(record->id);
    if (it != SEARCH_TEXTS.end() && it->second.record == record && it->second.notes == notes) return it->second.folded;
  }
  std::string text = record->title;
  text += '\n';
  text += record->summary.value_or("");
  text += '\n';
  if (notes) text += *notes;
  auto folded = std::make_shared<const std::string>(fold_text(text));
  std::lock_guard lock(SEARCH_TEXTS_LOCK);
  SEARCH_TEXTS.insert_or_assign(record->id, SearchText{record, std::move(notes), folded});
  return folded;
}

}  // namespace

std::vector<session::SharedRecord> filter_meetings(const MeetingFilter& filter, const FolderSource& folders) {
  std::optional<std::unordered_set<std::string>> members;
  if (filter.folder_id) {
    std::vector<FolderRef> all = folders ? folders() : std::vector<FolderRef>();
    const auto it = std::find_if(all.begin(), all.end(), [&](const FolderRef& f) { return f.id == *filter.folder_id; });
    if (it == all.end()) return {};
    members.emplace(it->session_ids.begin(), it->session_ids.end());
  }
  const std::optional<std::string> participant =
      filter.participant ? std::optional<std::string>(fold_text(*filter.participant)) : std::nullopt;

  std::vector<session::SharedRecord> out;
  for (session::SharedRecord& record : session::library_records()) {
    if (!passes_dates(filter, record->id)) continue;
    if (members && !members->contains(record->id)) continue;
    if (participant && !passes_participant(record->id, *participant)) continue;
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<ScoredMeeting> score_meetings(const std::vector<session::SharedRecord>& candidates,
                                          const std::vector<KeywordGroup>& groups) {
  std::vector<ScoredMeeting> scored;
  for (const session::SharedRecord& record : candidates) {
    const unsigned score = count_matched_groups(*search_text(record), groups);
    if (score > 0) scored.push_back(ScoredMeeting{score, record});
  }
  {
    // Texts of meetings that are gone go with the rest once they could outnumber the library's.
    std::lock_guard lock(SEARCH_TEXTS_LOCK);
    if (SEARCH_TEXTS.size() > 2 * candidates.size() + 4096) SEARCH_TEXTS.clear();
  }
  return scored;
}

void sort_scored_meetings(std::vector<ScoredMeeting>& scored) {
  std::stable_sort(scored.begin(), scored.end(), [](const ScoredMeeting& a, const ScoredMeeting& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.record->id > b.record->id;
  });
}

}  // namespace orlavine::search
