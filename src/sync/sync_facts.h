// What a synchronisation run reads of a meeting before it decides (see
// sync_decision.h), and the small helpers the run's parts share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sync/sync_decision.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"

namespace orlavine::sync {

// One journalled change of the state; false when it could not be written.
// Where a failure only costs the step's work again next run, it is ignored.
bool change_state(const std::function<void(const SyncState&, StateChange&)>& build);

// The entry of `id`, 0 when there is none.
std::int64_t entry_of(const IdMap& map, const std::string& id);

// Unix milliseconds of the file's modification time; none when it can't be
// read or lies before 1970.
std::optional<std::int64_t> file_mtime_ms(const std::filesystem::path& path);

// The meeting's local version: the newest time of its files (local_meeting_mtime_ms).
// File times are coarse (see WrittenBeforeTheTick), so an edit can share its
// time with the run's write or read of the meeting just before it. The
// version a run records as exchanged is therefore always older than any
// edit made after it: a pull writes the meeting's files with times just
// before the millisecond of their writes, and a push reads a meeting only
// once the file clock has passed the version it sends. Else such an edit
// would count as exchanged, never go out, and be replaced by the next
// version pulled.
std::int64_t local_version(const std::string& id);

// The run's clock, in Unix ms.
std::int64_t wall_now_ms(const SyncEnv& env);

// The meeting's files may be in part: a run ended while writing them (the
// mark is still there), or a version without the mark ended before the
// segment file of a meeting it had never recorded as exchanged. A meeting
// exchanged here without a segment file is whole as it is, and the user's
// edits of it count.
bool written_in_part(const SyncState& state, const std::string& id);

// The entry of `id`, none when there is none.
std::optional<std::int64_t> entry_if_any(const IdMap& map, const std::string& id);

// What decide() weighs of the meeting here and in sync.json, read at once.
MeetingFacts facts_here(const SyncEnv& env, Step step, const std::string& id);

}  // namespace orlavine::sync
