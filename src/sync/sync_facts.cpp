/*
 * Gathers what a step weighs about one meeting into a single MeetingFacts, from three sources in
 * turn: the meeting's files, the session manager and the sync state. The record comes first
 * because its state settles whether the manager has to be asked at all. The manager's lock is
 * released before the state is read, so the two are not held together here. The small lookups and
 * clock conversions serve the push as well.
 */
#include "sync/sync_facts.h"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "config/paths.h"
#include "session/files.h"
#include "session/ids.h"
#include "session/store.h"

namespace orlavine::sync {
namespace fs = std::filesystem;

bool change_state(const std::function<void(const SyncState&, StateChange&)>& build) { return sync_state_apply(build); }

std::int64_t entry_of(const IdMap& map, const std::string& id) {
  const auto it = map.find(id);
  // A stored 0 and a missing entry look the same here; entry_if_any keeps them apart.
  return it == map.end() ? 0 : it->second;
}

std::optional<std::int64_t> file_mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  // Nanoseconds are cut, not rounded: 12 s and 345,999,999 ns give 12345. The cast comes first so
  // that the product is computed in 64 bits.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::int64_t local_version(const std::string& id) {
  return local_meeting_mtime_ms(config::notes_dir(), config::transcripts_dir(), id);
}

std::int64_t wall_now_ms(const SyncEnv& env) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(env.clock.wall_now().time_since_epoch()).count();
}

bool written_in_part(const SyncState& state, const std::string& id) {
  // The mark is tested before the exchanged entry, since a meeting exchanged earlier can be in the
  // middle of being written again.
  if (state.applying.contains(id)) return true;
  if (state.meetings.contains(id)) return false;
  const auto path = session::transcript_json_path(id);
  std::error_code ignored;
  // An id that yields no path counts as in part, and so does a file whose lookup fails: with an
  // error code, exists() returns false instead of throwing.
  return !path || !fs::exists(*path, ignored);
}

std::optional<std::int64_t> entry_if_any(const IdMap& map, const std::string& id) {
  const auto it = map.find(id);
  return it == map.end() ? std::nullopt : std::optional(it->second);
}

namespace {

LocalRecord local_record_kind(session::SessionState state) {
  switch (state) {
    case session::SessionState::Recording:
      return LocalRecord::Recording;
    case session::SessionState::Processing:
      return LocalRecord::Processing;
    case session::SessionState::Done:
      return LocalRecord::Done;
    // Any other state still means that a record is here, so it must not be taken for Absent.
    default:
      return LocalRecord::Other;
  }
}

// Being recorded, transcribed or summarised by this process.
bool busy_in_this_process(const SyncEnv& env, const std::string& id) {
  if (env.sessions == nullptr) return false;
  // Held until the return, so the three checks see the same moment.
  auto manager = session::lock_session_manager(*env.sessions);
  return (manager->current && manager->current->id == id) || manager->transcribing.contains(id) ||
         manager->summarizing.contains(id);
}

}  // namespace

MeetingFacts facts_here(const SyncEnv& env, Step step, const std::string& id) {
  MeetingFacts facts;
  facts.step = step;
  facts.now_ms = wall_now_ms(env);
  if (auto record = session::load_session_record(id)) {
    facts.record = local_record_kind(record->state);
    facts.started_at = record->started_at;
  }
  facts.local_version = local_version(id);
  // The session manager's lock is taken only where its answer counts: a
  // pulled version weighs the work only against a meeting here, and a first
  // pull of a large library then never waits on it.
  const bool ask_manager = step != Step::PulledVersion || facts.record != LocalRecord::Absent;
  // The tests short-circuit: a record in Recording or Processing settles it without the lock,
  // while a Done one still asks the manager, even for a pulled version.
  facts.work_under_way = facts.record == LocalRecord::Recording || facts.record == LocalRecord::Processing ||
                         (ask_manager && busy_in_this_process(env, id));
  // Only these entries share one moment; the record and file time above may be slightly older.
  sync_state_read([&](const SyncState& state) {
    facts.in_part = written_in_part(state, id);
    facts.exchanged = entry_if_any(state.meetings, id);
    facts.taken = entry_if_any(state.versions, id);
    facts.tombstone = entry_if_any(state.tombstones, id);
    facts.held = entry_if_any(state.held, id);
    facts.edited = entry_if_any(state.edited, id);
    facts.applying = state.applying.contains(id);
    facts.worked = entry_if_any(state.worked, id);
    facts.passed_over = state.passed_over.contains(id);
  });
  return facts;
}

}  // namespace orlavine::sync
