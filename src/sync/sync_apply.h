// Pulled items carried out on this device: what decide() says of each
// pulled meeting or deletion, the files of a pulled meeting, and what waited
// for local work (held deletions, users' sides).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sync/protocol.h"
#include "sync/pull_reader.h"
#include "sync/sync_run.h"

namespace orlavine::sync {

// What one page did, announced after its cursor is saved.
struct PageEffects {
  std::vector<std::string> ids;
  bool folders_rewritten = false;
  // A pulled meeting could not be taken yet (another meeting here has its id
  // and is in use): the cursor stays before this page, so the next run asks
  // for it again.
  bool take_later = false;
};

// A pulled meeting to be written, once checked against what is here.
struct MeetingToWrite {
  std::string id;
  std::int64_t updated_at = 0;
  MeetingPayload payload;
  // Another meeting of this device's has the id: it moves aside first.
  bool move_aside = false;
  // The meeting is in part and the user edited it since, no earlier than
  // this version: the parts changed from this time on are kept (0: none).
  std::int64_t keep_from = 0;
  // The service's time as weighed against this device's changes.
  std::int64_t pulled_at = 0;
};

// The meeting's files from a pulled payload, under the meeting's record lock
// so that a deletion either waits for all of them or comes first. False when
// one of them could not be written: the meeting may then be in part (nothing
// after the record is written when the record itself fails). The parts whose
// files changed from `keep_from` on (0: none) are the user's and stay; an
// edit the user made since the meeting was marked, no earlier than
// `pulled_at`, is kept the same way (`keep_from` then says from when).
// `deleted_meanwhile`: the user deleted the meeting since it was checked, no
// earlier than `pulled_at`, and nothing was written.
bool write_pulled_meeting(const std::string& id, MeetingPayload payload, const PulledSegments& segments,
                          std::string& scratch, std::int64_t& written_version, std::int64_t& keep_from,
                          std::int64_t pulled_at, bool& deleted_meanwhile);

// Another meeting has come under the id of one of this device's: a meeting
// keeps its start time for life, so a different one means a different
// meeting (two devices that started recording in the same millisecond, or a
// service that names a meeting it never had from here). This device's
// meeting moves to a new id with all its files and is sent under it; false
// when it could not move, and the pulled meeting is then not written.
bool move_local_meeting_aside(const std::string& id, PageEffects& page);

// Replaces what waits beside sync.json (users' sides kept for local work);
// an empty object removes the file.
void save_waiting(const Json& waiting);

// At a change of account, under SYNC_STATE_LOCK: of what waits for local
// work, only what decide() keeps stays (see Step::AccountChange).
void keep_waiting_across_account_change();

// The user's sides that waited for work that has ended: the title and the
// private notes are written over the work's result, unless the user changed
// the meeting here since. They keep the time of the version they came with
// (or now, when that is ahead), not the time they were written: a version
// another device made after the work ended, pulled later in the same run,
// is newer and wins.
void apply_waiting_users_sides(const SyncEnv& env);

// A pulled meeting whose text does not read, named in the log.
void log_unreadable_meeting(std::string_view id);

// Applies a pulled deletion or folder list; a changed meeting that is to be
// written is handed back in `to_write` (PulledGroup writes it). False when
// something could not be written: the page must come again. What it writes
// itself for a changed meeting comes after `write_waiting`, which writes the
// meetings before it.
bool apply_item(const SyncEnv& env, SyncItem item, PageEffects& page, std::optional<MeetingToWrite>& to_write,
                const std::function<bool()>& write_waiting);

// Deletions held back in an earlier run whose local work has ended.
void apply_held_deletions(const SyncEnv& env);

// A pulled item too large to take; it is named so it can be found, and a
// meeting is kept in sync.json to be named again at every run until a
// version that fits (or its deletion) comes: the cursor has gone past it.
void report_passed_over(const SyncEnv& env, const PulledElement& element);

// The meetings earlier runs passed over, named again.
void report_still_passed_over(const SyncEnv& env);

}  // namespace orlavine::sync
