// sync.json: where the library stands against the service between
// synchronisation runs. The state is kept in memory under SYNC_STATE_LOCK,
// read from the file once and again only when the file changed behind it.
// Small changes (a pulled meeting's marks, a user's edit) are appended to a
// journal beside the file, sync.json.journal, one line per change; a save
// writes the whole file and ends the journal. A reader of the file replays the
// journal over it, so the two always read as one state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "session/folders.h"

namespace orlavine::sync {

using IdMap = std::map<std::string, std::int64_t>;

struct SyncState {
  std::string account;               // e-mail of the account the state belongs to
  std::int64_t cursor = 0;           // the service's change position already applied
  IdMap meetings;                    // meeting id -> version (Unix ms) last exchanged
  std::int64_t folders_version = 0;  // folders.json's mtime (Unix ms) when last in step
  // The folder list as the service last had it; none when there never was
  // one (an empty list is a real, empty base).
  std::optional<std::vector<session::Folder>> folders_base;
  std::int64_t folders_remote_at = 0;
  // The folder list of a push whose answer was not yet taken, saved before
  // the request goes out: when a run ends after the service took the list
  // but before its answer was recorded, the next pull that finds the
  // service holding exactly this list takes it as the base, so a folder
  // deleted or changed here since is not undone from an older base.
  // Written under "folders_pending" only when there is one; readers that do
  // not know the key skip it.
  struct PendingFolders {
    std::vector<session::Folder> folders;
    std::int64_t updated_at = 0;     // the list's time as sent
    std::int64_t folders_mtime = 0;  // folders.json's mtime when it was read
  };
  std::optional<PendingFolders> folders_pending;
  // A pulled list merged into folders.json, saved before folders.json is
  // written: when a run ends after that write but before the pulled list is
  // recorded as the base, the next merge that finds folders.json holding
  // exactly `merged` takes `remote` as the base, so the pulled changes are
  // not taken for changes made here. Written under "folders_merging" only
  // when there is one.
  struct MergingFolders {
    std::vector<session::Folder> remote;
    std::int64_t updated_at = 0;  // the pulled list's time
    std::vector<session::Folder> merged;
  };
  std::optional<MergingFolders> folders_merging;
  IdMap tombstones;                  // meeting id -> time of a local deletion not yet pushed
  // Pulled deletions waiting for this device's recording, transcription or
  // note of the meeting to end: meeting id -> the deletion's updated_at.
  // Written under the key "held" only when there are some, so the file stays
  // as before for every library without one; readers that do not know the
  // key skip it.
  IdMap held;
  // Meetings the user changed on this device (a rename, a transcript or
  // private-notes edit) since they were last exchanged: meeting id -> the
  // meeting's local version right after the edit. The program's own changes
  // (recording, transcription, notes) have no entry, so they never keep a
  // deletion from another device away. Written under "edited" only when
  // there are some, like "held".
  IdMap edited;
  // Pulled meetings whose files are being written: meeting id -> the pulled
  // version's updated_at. Saved before the first file and dropped with the
  // save that records the meeting, so an entry left by a run that ended in
  // between names a meeting that may be in part: it is taken again and never
  // sent as it is. Written under "applying" only when there are some.
  IdMap applying;
  // Meetings in `applying` recorded or transcribed here since the mark:
  // meeting id -> the newest time of its files when the work began. The
  // files written from then on are the work's, the newest change of the
  // meeting: the run that completes it takes the pulled copy's other parts
  // only, when that copy is older, and sends it. A meeting the user edited
  // again since the mark has its first edit here too (the earlier of the
  // two), as `edited` then follows the last. An entry goes with its
  // meeting's mark. Written under "worked" only when there are some.
  IdMap worked;
  // The service's updated_at of the version of each meeting this device last
  // took from a pull or had accepted by a push, so the same version coming
  // back (the echo of a push, a page pulled again) is not written again; and
  // of a pulled deletion carried out, until a pull passes its last page, so
  // a page pulled again does not carry it out or say it again.
  // Written under "versions" only when there are some.
  IdMap versions;
  // Meetings a pull passed over as larger than what this device takes:
  // meeting id -> when (Unix ms). Named again at every run until a version
  // that fits, or its deletion, arrives. Written under "passed_over" only
  // when there are some.
  IdMap passed_over;
};

// Held from just before a load to just after the matching save.
extern std::mutex SYNC_STATE_LOCK;

// The state in sync.json with its journal replayed. One that is missing,
// unreadable or malformed in any part gives way to the last good copy,
// sync.json.bak, and the default state only when that does not read either.
// Anything at sync.json that is not the user's own regular file (a folder, a
// link, a FIFO, another user's file) is set aside to "sync.json.alheio" and not
// read. The log says which was used and what stood there, in one line; a file
// that is simply missing is not logged. Takes no lock.
SyncState sync_state_load();
// Parses the text of sync.json: an object with the seven keys, "held",
// "edited", "applying", "versions", "passed_over", "worked", "folders_pending"
// and "folders_merging" (each at most once, unknown keys
// skipped) or an array of up to seven values by position (the array form has
// no place for the last four).
std::optional<SyncState> parse_sync_state(std::string_view text);

// The pretty text: keys account, cursor, meetings, folders_version,
// folders_base, folders_remote_at, tombstones, then held, edited, applying,
// versions, passed_over, worked, folders_pending and folders_merging when
// they are not empty; no final newline.
std::string sync_state_to_json(const SyncState& state);
// Writes the whole state through write_atomic. Takes no lock. The sync.json
// it replaces becomes sync.json.bak when it reads (the last good copy, one
// save behind), and a save that changes the tombstones, held deletions or
// edits writes the copy too; a sync.json that does not read is kept as
// sync.json.bak only when there is no good copy there. A failure of the copy
// is not the save's. After the write the journal is removed: the file now
// holds everything.
Status sync_state_save(const SyncState& state);

// After a folder merge, under SYNC_STATE_LOCK: `base` becomes the folder base
// and `remote_at` the service's folder time; `local_folders_mtime` becomes
// `folders_version` only when nothing is left to push; a pending pushed list and
// a merge mark are settled. A failed save is ignored.
void sync_state_update_folders(std::vector<session::Folder> base, std::int64_t remote_at, bool push_pending,
                               std::int64_t local_folders_mtime);

// The maps of the state a journalled change may touch.
// Removing a meeting's Applying entry removes its Worked entry too.
enum class StateMap : std::uint8_t { Meetings, Tombstones, Held, Edited, Applying, Versions, PassedOver, Worked };

// A change made of steps cheap to write down: entries of the maps set or
// removed, the cursor set. Applied in order.
class StateChange {
 public:
  void insert(StateMap map, std::string_view id, std::int64_t value);
  void remove(StateMap map, std::string_view id);
  void set_cursor(std::int64_t value);
  bool empty() const { return steps_.empty(); }
  void apply_to(SyncState& state) const;
  // One journal line (without its line feed).
  std::string to_journal_line() const;

 private:
  struct Step {
    int map = -1;  // -1: the cursor
    std::string id;
    std::optional<std::int64_t> value;  // none: remove
  };
  std::vector<Step> steps_;
};

// How far a journalled change must be on disk when the call returns.
enum class Durability : std::uint8_t {
  Flushed,  // flushed to disk: what a crash must not lose
  Written,  // written, flushed by the next flushed change or save
  // Flushed, and with it every change kept in memory only (Later): the
  // whole state is saved when there are some. For a change that counts on
  // them, as a user's edit of a meeting a page has just recorded counts on
  // the meeting being recorded, or a restart would take the page's copy
  // over the edit.
  Settled,
  Later,    // in memory only, saved with the next save (sync_state_compact),
            // which first flushes the file system: for marks that follow
            // files written without a flush (DeferredFlush)
};

// Reads the state in memory under SYNC_STATE_LOCK (taken here); `read` must
// not keep references past its return.
void sync_state_read(const std::function<void(const SyncState&)>& read);
// The same, only when the state may have changed since `revision` was
// taken (0: never), which then says when it was read; false, without
// reading, when nothing changed since.
bool sync_state_read_if_changed(std::uint64_t& revision, const std::function<void(const SyncState&)>& read);
// Under SYNC_STATE_LOCK: `build` looks at the state and says what changes;
// the change is applied in memory and appended to the journal. A flushed
// change then waits for the disk without the lock. When the journal can't
// be written or flushed, the whole state is saved instead. False when
// neither worked (the change stays in memory and goes with the next save).
bool sync_state_apply(const std::function<void(const SyncState&, StateChange&)>& build,
                      Durability durability = Durability::Flushed);
// Under SYNC_STATE_LOCK: `change` changes the state in memory, which is then
// saved whole (the journal ends). False when the save failed.
bool sync_state_rewrite(const std::function<void(SyncState&)>& change);
// Saves the state whole when the journal or memory holds anything the file
// does not, so the journal stays short.
void sync_state_compact();
// Says that the files written before the changes kept in memory are on disk
// now (the file system was flushed after them), so the next save need not
// flush it again. Only while no pulled meeting is being written.
void sync_state_files_flushed();
// Forgets the state in memory: the next reader loads the file, as a new
// process would.
void sync_state_forget();
// At a run's start: changes kept only in memory (a save or a flush that
// failed left them there) are forgotten, and the run starts from what is on
// disk, as a new process would. A state in memory that is what the files
// hold stays, and is read again only once sync.json or its journal changes.
void sync_state_start_from_disk();
// Whether the journal or memory holds anything sync.json does not (what
// sync_state_compact would save).
bool sync_state_pending();

// The path of the journal beside sync.json.
std::filesystem::path sync_state_journal_path();

void id_map_insert(IdMap& map, std::string_view id, std::int64_t value);
void id_map_remove(IdMap& map, std::string_view id);

// The deletion of a meeting as the synchronisation must learn it: under
// SYNC_STATE_LOCK, the id leaves `meetings` and gets a tombstone at `now_ms`
// (replacing an older one). A failed save is ignored: the next successful
// save writes the whole state again.
void record_deletion(std::string_view id, std::int64_t now_ms);

}  // namespace orlavine::sync
