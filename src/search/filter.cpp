#include "search/filter.h"

#include <algorithm>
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

// The records of which a roster name or a transcript speaker holds the
// folded participant, in their order.
std::vector<session::SharedRecord> with_participant(std::vector<session::SharedRecord> records,
                                                   const std::string& folded_participant) {
  std::string folded;
  const auto matches = [&](std::string_view name) {
    folded.clear();
    fold_text_into(name, folded);
    return folded.find(folded_participant) != std::string::npos;
  };
  std::vector<std::string_view> ids;
  for (const auto& record : records) ids.push_back(record->id);
  // The roster is the small file: a match there spares the transcript.
  const auto rosters = session::library_packed_rosters(ids);
  std::vector<bool> passed(records.size(), false);
  std::vector<std::string_view> unsure;
  for (std::size_t i = 0; i < records.size(); ++i) {
    passed[i] = rosters[i] && *rosters[i] && (*rosters[i])->any_of(matches);
    if (!passed[i]) unsure.push_back(ids[i]);
  }
  const auto speakers = session::library_packed_speakers(unsure);
  for (std::size_t i = 0, u = 0; i < records.size(); ++i) {
    if (passed[i]) continue;
    passed[i] = speakers[u] && speakers[u]->any_of(matches);
    ++u;
  }
  std::vector<session::SharedRecord> out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (passed[i]) out.push_back(std::move(records[i]));
  }
  return out;
}

// The folded title, summary and private notes of a meeting, a line break
// between each, into `folded` (a buffer the caller keeps between meetings).
// Made anew at each search rather than kept: folding is quick next to what a
// copy of every meeting's texts would hold for the whole run. Each character
// folds on its own, so the parts fold one after the other as their joined
// text would.
void fold_search_text(const session::SessionRecord& record, const std::string* notes, std::string& folded) {
  folded.clear();
  fold_text_into(record.title, folded);
  folded += '\n';
  if (record.summary) fold_text_into(*record.summary, folded);
  folded += '\n';
  if (notes) fold_text_into(*notes, folded);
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
    out.push_back(std::move(record));
  }
  return participant ? with_participant(std::move(out), *participant) : out;
}

std::vector<ScoredMeeting> score_meetings(const std::vector<session::SharedRecord>& candidates,
                                          const std::vector<KeywordGroup>& groups) {
  std::vector<std::string_view> ids;
  for (const auto& record : candidates) ids.push_back(record->id);
  const auto notes = session::library_private_notes(ids);
  std::vector<ScoredMeeting> scored;
  std::string folded;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    fold_search_text(*candidates[i], notes[i].get(), folded);
    const unsigned score = count_matched_groups(folded, groups);
    if (score > 0) scored.push_back(ScoredMeeting{score, candidates[i]});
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
