#include "sync/sync_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "config/paths.h"
#include "core/fs.h"
#include "core/json_read.h"
#include "core/log.h"
#include "session/deletion.h"
#include "session/files.h"
#include "session/ids.h"
#include "session/move.h"
#include "session/participants.h"
#include "session/private_notes.h"
#include "session/store.h"
#include "session/transcript.h"
#include "sync/folder_merge.h"
#include "sync/sync_state.h"

namespace orlavine::sync {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view AREA = "sync";

// Unix milliseconds of the file's modification time; none when it can't be
// read or lies before 1970.
std::optional<std::int64_t> file_mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// One journalled change of the state; false when it could not be written.
// Where a failure only costs the step's work again next run, it is ignored.
bool change_state(const std::function<void(const SyncState&, StateChange&)>& build) {
  return sync_state_apply(build);
}

// A copy of the whole state, for the rare steps that weigh several of its
// maps while they take SYNC_STATE_LOCK themselves.
SyncState state_copy() {
  SyncState copy;
  sync_state_read([&](const SyncState& state) { copy = state; });
  return copy;
}

// The service's numbers may lie anywhere in the signed range.
std::int64_t saturating_add(std::int64_t value, std::int64_t step) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(value, step, &sum)) return sum;
  return step < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::int64_t entry_of(const IdMap& map, const std::string& id) {
  const auto it = map.find(id);
  return it == map.end() ? 0 : it->second;
}

std::int64_t local_version(const std::string& id) {
  return local_meeting_mtime_ms(config::notes_dir(), config::transcripts_dir(), id);
}

// A time from the service as it is weighed against this device's own
// changes: one ahead of this clock (another device's clock runs fast) counts
// as now. The service keeps the larger time whatever this device thinks of
// it, so a rule that let a change made here beat it would hold for one run
// only: the push is refused and the service's version comes back.
std::int64_t against_local(const SyncEnv& env, std::int64_t service_time) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               env.clock.wall_now().time_since_epoch())
                               .count();
  return std::min(service_time, now);
}

// The meeting's files may be in part: a run ended while writing them (the
// mark is still there), or a version without the mark ended before the
// segment file of a meeting it had never recorded as exchanged. A meeting
// exchanged here without a segment file is whole as it is, and the user's
// edits of it count.
bool written_in_part(const SyncState& state, const std::string& id) {
  if (state.applying.contains(id)) return true;
  if (state.meetings.contains(id)) return false;
  const auto path = session::transcript_json_path(id);
  std::error_code ignored;
  return !path || !fs::exists(*path, ignored);
}

// Changed here since the last exchange, and no earlier than the pulled change.
bool protected_by_local_change(const SyncEnv& env, const std::string& id, std::int64_t updated_at) {
  bool in_part = false;
  std::int64_t exchanged = 0;
  sync_state_read([&](const SyncState& state) {
    in_part = written_in_part(state, id);
    exchanged = entry_of(state.meetings, id);
  });
  if (in_part) return false;
  const std::int64_t local = local_version(id);
  return local > exchanged && local >= against_local(env, updated_at);
}

// When the meeting is in part and the user edited it since (an edit is
// noted while the mark is there only when made after it), later than the
// pulled change: the time of the first such edit, from which the parts
// changed are the user's. 0 otherwise.
std::int64_t edited_in_part_since(const SyncEnv& env, const std::string& id, std::int64_t updated_at) {
  std::int64_t since = 0;
  sync_state_read([&](const SyncState& state) {
    if (state.applying.contains(id)) since = entry_of(state.edited, id);
  });
  if (since == 0 || local_version(id) < against_local(env, updated_at)) return 0;
  return since;
}

// A change made here that the service's version replaces: one not sent
// yet, or one the service refused (its clock, or another device's, put a
// newer time on the meeting; the refusal leaves no version taken), comes
// back undone, and the log says so. A meeting in part, or one never
// exchanged, had no change of the user's to lose.
void log_change_undone(const std::string& id, bool here) {
  bool changed = false;
  sync_state_read([&](const SyncState& state) {
    changed = !written_in_part(state, id) && state.meetings.contains(id) &&
              (!here || !state.versions.contains(id) || local_version(id) > entry_of(state.meetings, id));
  });
  if (!changed) return;
  if (here) {
    logf(AREA, "pull: a mudança de {} feita aqui perdeu para a versão do serviço, mais nova", id);
  } else {
    logf(AREA, "pull: a exclusão de {} feita aqui perdeu para a versão do serviço, mais nova", id);
  }
}

// The version this device last took or had accepted, untouched since: the
// echo of its own push, or a page pulled again.
bool already_here(const SyncState& state, const std::string& id, std::int64_t updated_at) {
  const auto version = state.versions.find(id);
  if (version == state.versions.end() || version->second != updated_at) return false;
  if (written_in_part(state, id) || !session::load_session_record(id)) return false;
  return local_version(id) <= entry_of(state.meetings, id);
}

// The user changed the meeting here since it was last exchanged, no earlier
// than the deletion: the meeting stays and is sent again. The program's own
// changes (recording, transcription, notes) do not count, or finishing the
// work a deletion waited for would undo the deletion.
bool kept_by_user_edit(const SyncEnv& env, const std::string& id, std::int64_t deleted_at) {
  std::int64_t edited = 0;
  std::int64_t exchanged = 0;
  sync_state_read([&](const SyncState& state) {
    edited = entry_of(state.edited, id);
    exchanged = entry_of(state.meetings, id);
  });
  return edited > exchanged && edited >= against_local(env, deleted_at);
}

bool recording_or_processing(const std::string& id) {
  auto record = session::load_session_record(id);
  return record && (record->state == session::SessionState::Recording ||
                    record->state == session::SessionState::Processing);
}

// Being recorded, transcribed or summarised here: a pulled deletion waits.
bool held_by_local_work(const SyncEnv& env, const std::string& id) {
  if (env.sessions != nullptr) {
    auto manager = session::lock_session_manager(*env.sessions);
    if (manager->current && manager->current->id == id) return true;
    if (manager->transcribing.contains(id) || manager->summarizing.contains(id)) return true;
  }
  return recording_or_processing(id);
}

void forget_meeting(const std::string& id) {
  change_state([&](const SyncState&, StateChange& change) {
    for (const StateMap map : {StateMap::Meetings, StateMap::Tombstones, StateMap::Held, StateMap::Edited,
                               StateMap::Applying, StateMap::Versions, StateMap::PassedOver}) {
      change.remove(map, id);
    }
  });
}

// What one page did, announced after its cursor is saved.
struct PageEffects {
  std::vector<std::string> ids;
  bool folders_rewritten = false;
};

// The meeting's files from a pulled payload, under the meeting's record lock
// so that a deletion either waits for all of them or comes first. False when
// one of them could not be written: the meeting may then be in part (nothing
// after the record is written when the record itself fails).
bool write_pulled_meeting(const std::string& id, MeetingPayload payload, const PulledSegments& segments,
                          std::string& scratch, std::int64_t& written_version, std::int64_t keep_from,
                          std::int64_t pulled_at, bool& deleted_meanwhile) {
  // Flushed to disk with the page's other meetings, before sync.json records
  // any of them: until then each stays marked as being written.
  DeferredFlush flush_with_the_page;
  bool whole = false;
  // The parts the user edited since a run left the meeting in part are
  // theirs: the page's copy completes the others.
  const auto kept = [&](const Result<fs::path>& path) {
    return keep_from > 0 && path && file_mtime_ms(*path).value_or(0) >= keep_from;
  };
  session::with_session_record_lock(id, [&] {
    // Deleted by the user since it was checked, after this version: not
    // brought back.
    sync_state_read([&](const SyncState& state) {
      const auto tombstone = state.tombstones.find(id);
      deleted_meanwhile = tombstone != state.tombstones.end() && pulled_at <= tombstone->second;
    });
    if (deleted_meanwhile) {
      whole = true;
      return;
    }
    // An edit the user made since the meeting was marked (the mark ended
    // the edits noted before it), later than the pulled change, is kept the
    // same way.
    if (keep_from == 0) {
      sync_state_read([&](const SyncState& state) { keep_from = entry_of(state.edited, id); });
      if (keep_from > 0 && local_version(id) < pulled_at) keep_from = 0;
    }
    const auto record_file = session::record_path(id);
    if (!record_file || (!kept(record_file) && !write_atomic(*record_file, json_pretty(payload.record)))) return;
    bool ok = true;
    if (payload.note_md && !kept(session::note_path(id))) {
      const auto note = session::note_path(id);
      ok = note && write_atomic(*note, *payload.note_md) && ok;
    }
    // Under the notes lock too, so an append from the assistant never interleaves.
    if (payload.private_notes && !kept(session::private_notes_path(id))) {
      ok = session::write_private_notes(id, *payload.private_notes).ok() && ok;
    }
    // As write_transcript writes it, through one buffer for the whole page.
    if (segments.state != PulledSegments::State::Unreadable && !kept(session::transcript_json_path(id))) {
      ok = session::write_transcript(id, segments.segments(), scratch).ok() && ok;
    }
    if (kept(session::participants_path(id))) {
      // The user's.
    } else if (payload.participants.is_null()) {
      const auto path = session::participants_path(id);
      std::error_code error;
      ok = path && (fs::remove(*path, error) || !error) && ok;
    } else if (auto participants = session::participants_from_value(payload.participants)) {
      ok = session::write_participants(id, *participants).ok() && ok;
    }
    whole = ok;
    // Read before the lock goes: an edit the user makes right after is newer
    // than what was taken, and goes out.
    written_version = local_version(id);
    // What the user kept is still to be sent.
    if (keep_from > 0) written_version = std::min(written_version, keep_from - 1);
  });
  return whole;
}

// The record is written as received, so it must name the meeting it is
// filed under: a record naming another file would be written there by the
// next edit. It must also read as a record, or the meeting would drop out of
// the list while sync.json counts it as exchanged.
std::optional<session::SessionRecord> pulled_record(const Json& record, const std::string& id) {
  auto read = session::parse_session_record(json_pretty(record));
  if (!read || read->id != id) return std::nullopt;
  return std::move(read).value();
}

// Ids the service may hold a meeting under, which a meeting moved aside
// must not take.
bool known_to_service(std::string_view id) {
  const std::string key(id);
  bool known = false;
  sync_state_read([&](const SyncState& state) {
    known = state.meetings.contains(key) || state.tombstones.contains(key) || state.held.contains(key);
  });
  return known;
}

// Another meeting has come under the id of one of this device's: a meeting
// keeps its start time for life, so a different one means a different
// meeting (two devices that started recording in the same millisecond, or a
// service that names a meeting it never had from here). This device's
// meeting moves to a new id with all its files and is sent under it; false
// when it could not move, and the pulled meeting is then not written.
bool move_local_meeting_aside(const SyncEnv& env, const std::string& id, PageEffects& page) {
  if (held_by_local_work(env, id)) {
    logf(AREA, "pull: reunião {} ignorada: o serviço tem outra reunião com este id e a daqui está em uso", id);
    return false;
  }
  auto moved = session::move_session_to_new_id(id, known_to_service);
  if (!moved) {
    logf(AREA, "pull: reunião {} ignorada: o serviço tem outra reunião com este id e a daqui não pôde mudar de id: {}",
         id, moved.error().full_text());
    return false;
  }
  logf(AREA, "pull: o serviço tem outra reunião com o id {}; a daqui passou a {}", id, *moved);
  change_state([&](const SyncState&, StateChange& change) { change.remove(StateMap::Edited, id); });
  page.ids.push_back(*moved);
  return true;
}

// The user's side (title, private notes) of versions pulled while the
// meeting was being transcribed here, kept beside sync.json until the work
// ends: meeting id -> {"private_notes" (when the version had them), "title",
// "updated_at"}. The file is there only while some wait.
fs::path waiting_path() { return config::data_dir() / "sync.waiting.json"; }

// Under SYNC_STATE_LOCK. Anything that does not read is nothing waiting.
Json load_waiting() {
  auto text = read_text_file(waiting_path());
  if (!text) return Json::object();
  auto value = parse_json(*text);
  return value && value->is_object() ? std::move(value).value() : Json::object();
}

void save_waiting(const Json& waiting) {
  if (waiting.empty()) {
    std::error_code ignored;
    fs::remove(waiting_path(), ignored);
    return;
  }
  (void)write_atomic(waiting_path(), json_pretty(waiting));
}

// The user changed the meeting here since it was last exchanged, no earlier
// than the service's version.
bool edited_here_since(const SyncEnv& env, const SyncState& state, const std::string& id, std::int64_t updated_at) {
  const std::int64_t edited = entry_of(state.edited, id);
  return edited > entry_of(state.meetings, id) && edited >= against_local(env, updated_at);
}

// A pulled version of a meeting being transcribed here: the work's files are
// not touched, but the user's side of the version (the title and the private
// notes, which the work never writes) waits for the work to end, so the
// meeting then goes out with both. Passed over when the user changed the
// meeting here no earlier than that version, or this device already took a
// newer one.
void keep_users_side(const SyncEnv& env, const SyncState& state, const std::string& id,
                     const MeetingPayload& payload, std::int64_t updated_at) {
  if (const auto taken = state.versions.find(id); taken != state.versions.end() && taken->second > updated_at) {
    return;
  }
  if (edited_here_since(env, state, id, updated_at)) return;
  const auto pulled = pulled_record(payload.record, id);
  const auto local = session::load_session_record(id);
  if (!pulled || !local || local->state != session::SessionState::Processing ||
      local->started_at != pulled->started_at) {
    return;
  }
  Json side{{"title", pulled->title}, {"updated_at", updated_at}};
  if (payload.private_notes) side["private_notes"] = *payload.private_notes;
  std::lock_guard lock(SYNC_STATE_LOCK);
  Json waiting = load_waiting();
  if (const auto before = waiting.find(id); before != waiting.end() && int_member(*before, "updated_at") &&
                                            *int_member(*before, "updated_at") > updated_at) {
    return;
  }
  waiting[id] = std::move(side);
  save_waiting(waiting);
}

// A file written now for a change made at `at_ms` takes that time, so the
// change weighs as what it is against the versions pulled after it.
void stamp_as_of(const Result<fs::path>& path, std::int64_t at_ms) {
  if (!path || at_ms <= 0) return;
  const timespec times[2] = {{0, UTIME_OMIT}, {at_ms / 1000, (at_ms % 1000) * 1'000'000}};
  (void)::utimensat(AT_FDCWD, path->c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The user's sides that waited for work that has ended: the title and the
// private notes are written over the work's result, unless the user changed
// the meeting here since. They keep the time of the version they came with
// (or now, when that is ahead), not the time they were written: a version
// another device made after the work ended, pulled later in the same run,
// is newer and wins.
void apply_waiting_users_sides(const SyncEnv& env) {
  Json waiting;
  {
    std::lock_guard lock(SYNC_STATE_LOCK);
    if (!fs::exists(waiting_path())) return;
    waiting = load_waiting();
  }
  for (const auto& [id, side] : waiting.items()) {
    if (!session::is_plain_session_id(id) || held_by_local_work(env, id)) continue;
    const std::int64_t updated_at = int_member(side, "updated_at").value_or(0);
    bool written = false;
    if (side.is_object() && !edited_here_since(env, state_copy(), id, updated_at)) {
      if (const auto title = side.find("title"); title != side.end() && title->is_string()) {
        const auto retitled = session::update_session_record(id, [&](session::SessionRecord& record) -> Status {
          if (record.title == title->get<std::string>()) return Err(std::string("unchanged"));
          record.title = title->get<std::string>();
          return Ok();
        });
        written = retitled.ok();
        if (retitled) stamp_as_of(session::record_path(id), against_local(env, updated_at));
      }
      const auto notes = side.find("private_notes");
      if (notes != side.end() && notes->is_string() && session::load_session_record(id)) {
        const auto path = session::private_notes_path(id);
        const auto current = path ? read_text_file(*path) : Result<std::string>(Err(std::string("no path")));
        if (!current || *current != notes->get<std::string>()) {
          const bool notes_written = session::write_private_notes(id, notes->get<std::string>()).ok();
          if (notes_written) stamp_as_of(path, against_local(env, updated_at));
          written = notes_written || written;
        }
      }
    }
    {
      std::lock_guard lock(SYNC_STATE_LOCK);
      Json now_waiting = load_waiting();
      // A newer version that came meanwhile waits on.
      if (const auto entry = now_waiting.find(id);
          entry != now_waiting.end() && int_member(*entry, "updated_at").value_or(0) == updated_at) {
        now_waiting.erase(id);
        save_waiting(now_waiting);
      }
    }
    if (written) emit_session_changed(env.events, id);
  }
}

void delete_pulled_meeting(const std::string& id) {
  session::delete_session_files(id);
  forget_meeting(id);
}

// A pulled meeting to be written, once checked against what is here.
struct MeetingToWrite {
  std::string id;
  std::int64_t updated_at = 0;
  MeetingPayload payload;
  // Another meeting of this device's has the id: it moves aside first.
  bool move_aside = false;
  // The meeting is in part and the user edited it since, later than this
  // version: the parts changed from this time on are kept (0: none).
  std::int64_t keep_from = 0;
  // The service's time as weighed against this device's changes.
  std::int64_t pulled_at = 0;
};

// Applies a pulled deletion or folder list; a changed meeting that is to be
// written is handed back in `to_write` (PulledGroup writes it). False when
// something could not be written: the page must come again. What it writes
// itself for a changed meeting comes after `write_waiting`, which writes the
// meetings before it.
bool apply_item(const SyncEnv& env, SyncItem item, PageEffects& page, std::optional<MeetingToWrite>& to_write,
                const std::function<bool()>& write_waiting) {
  if (item.kind == KIND_FOLDERS) {
    if (item.id == FOLDERS_ITEM_ID && !item.payload.is_null() &&
        apply_pulled_folders(item.payload, item.updated_at)) {
      page.folders_rewritten = true;
    }
    return true;
  }
  if (!session::is_plain_session_id(item.id)) return true;
  const std::string& id = item.id;

  if (item.deleted) {
    // Only a meeting this device has exchanged (or began to take): the
    // service can't have seen any other, so a deletion of it is not the
    // service's to make.
    bool known = false;
    sync_state_read(
        [&](const SyncState& state) { known = state.meetings.contains(id) || state.applying.contains(id); });
    if (!known) {
      // A meeting passed over as too large: its deletion ends the notice.
      change_state([&](const SyncState& state, StateChange& change) {
        if (state.passed_over.contains(id)) change.remove(StateMap::PassedOver, id);
      });
      logf(AREA, "pull: exclusão de {} ignorada: esta reunião nunca foi sincronizada neste dispositivo", id);
      return true;
    }
    if (held_by_local_work(env, id)) {
      // Kept in sync.json, so that a restart before the work ends neither
      // loses the deletion nor pushes the meeting back meanwhile. Looked at
      // before any local change: the work itself writes the meeting's files.
      change_state(
          [&](const SyncState&, StateChange& change) { change.insert(StateMap::Held, id, item.updated_at); });
      return true;
    }
    if (kept_by_user_edit(env, id, item.updated_at)) {
      // Left in part: nothing is left on the service to complete it with,
      // so the user's version is the meeting, and goes out, when it has its
      // transcript and private notes; without them it would go out empty,
      // and stays in part.
      const auto transcript = session::transcript_json_path(id);
      const auto notes = session::private_notes_path(id);
      std::error_code ignored;
      if (transcript && notes && fs::exists(*transcript, ignored) && fs::exists(*notes, ignored)) {
        change_state([&](const SyncState& state, StateChange& change) {
          if (state.applying.contains(id)) change.remove(StateMap::Applying, id);
        });
      }
      return true;
    }
    delete_pulled_meeting(id);
    page.ids.push_back(id);
    return true;
  }

  auto payload = read_meeting_payload(std::move(item.payload));
  if (!payload) return true;
  const std::int64_t pulled_at = against_local(env, item.updated_at);
  {
    std::optional<std::int64_t> tombstone;
    std::optional<std::int64_t> held;
    bool here = false;
    sync_state_read([&](const SyncState& state) {
      if (const auto it = state.tombstones.find(id); it != state.tombstones.end()) tombstone = it->second;
      if (const auto it = state.held.find(id); it != state.held.end()) held = it->second;
      here = already_here(state, id, item.updated_at);
    });
    // Deleted here after this version: the echo of this device's own push,
    // or an older edit from elsewhere, would bring the meeting back and then
    // count as a change made here.
    if (tombstone && pulled_at <= *tombstone) return true;
    if (here) return true;
    // A meeting being recorded or transcribed here is never overwritten. A
    // deletion held for that work gives way to this newer version, or the
    // work's end would delete what another device kept.
    if (recording_or_processing(id)) {
      if (!write_waiting()) return false;
      // Two times of the service, compared as they are: against this clock
      // both would count as now when it runs behind.
      if (held && item.updated_at > *held) {
        logf(AREA, "pull: a exclusão de {} que esperava o trabalho local perdeu para uma versão mais nova", id);
        change_state([&](const SyncState&, StateChange& change) { change.remove(StateMap::Held, id); });
      }
      keep_users_side(env, state_copy(), id, *payload, item.updated_at);
      // A meeting a run left in part and worked on here: the work's result
      // (with the user's side, if one waits) is the meeting from now on,
      // and goes out once the work ends; this version, which would have
      // completed it, goes by.
      change_state([&](const SyncState& state, StateChange& change) {
        if (state.applying.contains(id)) change.remove(StateMap::Applying, id);
      });
      return true;
    }
  }
  const auto pulled = pulled_record(payload->record, id);
  if (!pulled) {
    logf(AREA, "pull: reunião {} ignorada: o registro recebido não se lê como registro desta reunião", id);
    return true;
  }
  bool move_aside = false;
  std::int64_t keep_from = 0;
  if (auto local = session::load_session_record(id); local && local->started_at != pulled->started_at) {
    move_aside = true;
  } else if (protected_by_local_change(env, id, item.updated_at)) {
    return true;
  } else {
    keep_from = edited_in_part_since(env, id, item.updated_at);
    if (keep_from == 0) log_change_undone(id, local.ok());
  }
  to_write = MeetingToWrite{id, item.updated_at, std::move(*payload), move_aside, keep_from, pulled_at};
  return true;
}

// Pulled meetings read and checked, written a group at a time: the marks of
// the whole group go into sync.json in one flushed line before the first
// file of any of them, so a page costs a flush per group rather than per
// meeting. A group holds at most GROUP meetings and GROUP_BYTES of their
// pulled text, so its memory stays bounded whatever the page. Each meeting's
// segments are read into a slot of their own, kept from group to group.
class PulledGroup {
 public:
  static constexpr std::size_t GROUP = 16;
  static constexpr std::size_t GROUP_BYTES = std::size_t{8} << 20;

  PulledGroup() : slots_(GROUP + 1) {}

  // Where the next item's segments are to be read.
  PulledSegments& next_segments() { return slots_[waiting_.size()]; }
  bool empty() const { return waiting_.empty(); }
  bool holds(const std::string& id) const {
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const MeetingToWrite& m) { return m.id == id; });
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> ids;
    for (const MeetingToWrite& meeting : waiting_) ids.push_back(meeting.id);
    return ids;
  }
  // Whether a meeting of `bytes` must wait for a group of its own.
  bool full_for(std::size_t bytes) const {
    return waiting_.size() == GROUP || (!waiting_.empty() && bytes > GROUP_BYTES - std::min(bytes_, GROUP_BYTES));
  }

  enum class Outcome : std::uint8_t { Written, Failed, Stopped };

  // Writes the meetings waiting, in their order, adding those written to
  // `written_ids`. Failed when one could not be written whole: it stays
  // marked, as in part. Stopped when a quit came between two of them. Those
  // after are not written, and their marks go.
  Outcome write(std::vector<std::string>& written_ids, const std::stop_token& stop) {
    if (waiting_.empty()) return Outcome::Written;
    const std::size_t count = waiting_.size();
    const bool marked = change_state([&](const SyncState&, StateChange& change) {
      for (const MeetingToWrite& meeting : waiting_) {
        change.insert(StateMap::Applying, meeting.id, meeting.updated_at);
        // The edits its copy replaces: an edit noted while the mark stays
        // is one made since.
        if (meeting.keep_from == 0) change.remove(StateMap::Edited, meeting.id);
      }
    });
    bool whole = marked;
    bool stopped = false;
    std::size_t written = 0;
    for (; whole && written < count; ++written) {
      // A quit waits for the meeting being written, not for the group.
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      MeetingToWrite& meeting = waiting_[written];
      std::int64_t written_version = 0;
      bool deleted_meanwhile = false;
      whole = write_pulled_meeting(meeting.id, std::move(meeting.payload), slots_[written], scratch_,
                                   written_version, meeting.keep_from, meeting.pulled_at, deleted_meanwhile);
      if (deleted_meanwhile) continue;
      whole = whole && record(meeting.id, meeting.updated_at, written_version);
      if (whole) written_ids.push_back(meeting.id);
    }
    if (marked && written < count) {
      // Nothing of these was written: they are no meetings in part.
      (void)sync_state_apply([&](const SyncState&, StateChange& change) {
        for (std::size_t i = written; i < count; ++i) change.remove(StateMap::Applying, waiting_[i].id);
      }, Durability::Later);
    }
    clear();
    if (stopped) return Outcome::Stopped;
    return whole ? Outcome::Written : Outcome::Failed;
  }

  // Takes a meeting whose segments were read into next_segments().
  void add(MeetingToWrite meeting, std::size_t bytes) {
    waiting_.push_back(std::move(meeting));
    bytes_ += bytes;
  }

  // The item read into next_segments() goes to the first slot of `other`,
  // which waits for nothing: this group is to be written meanwhile.
  void pass_next_to(PulledGroup& other) { std::swap(slots_[waiting_.size()], other.slots_[0]); }

  // A quit: those waiting were never begun.
  void drop() { clear(); }

 private:
  // Recorded at once in memory, saved at the page's end once its files are
  // on disk; a crash before leaves the mark, and the meeting is taken again.
  static bool record(const std::string& id, std::int64_t updated_at, std::int64_t written_version) {
    return sync_state_apply([&](const SyncState&, StateChange& change) {
      change.insert(StateMap::Meetings, id, written_version);
      change.insert(StateMap::Versions, id, updated_at);
      change.remove(StateMap::Applying, id);
      // A newer version than a deletion held back for local work, or made here.
      change.remove(StateMap::Held, id);
      change.remove(StateMap::Tombstones, id);
      // The local edits it replaced.
      change.remove(StateMap::Edited, id);
      // A version that fits after one that did not.
      change.remove(StateMap::PassedOver, id);
    }, Durability::Later);
  }

  void clear() {
    waiting_.clear();
    bytes_ = 0;
  }

  std::vector<MeetingToWrite> waiting_;
  std::size_t bytes_ = 0;
  // One more than GROUP: the item read while a full group waits.
  std::vector<PulledSegments> slots_;
  // The buffer its transcripts are written from.
  std::string scratch_;
};

// The groups of a page: while one is checked and filled, up to WRITERS
// groups before it are written, each on a thread of its own, so the page's
// text is read while the disk and the encoding of the last groups' files
// take their time. Groups written at once hold different meetings (one that
// comes again waits for the group before), each marked in sync.json before
// its first file, so their files may interleave. Whatever else the run
// writes (a deletion, the folder list, a meeting moved aside) waits until no
// group is being written (settle), and the ids written come out in the
// page's order.
class PulledGroups {
 public:
  static constexpr std::size_t WRITERS = 3;

  PulledGroups() = default;
  PulledGroups(const PulledGroups&) = delete;
  PulledGroups& operator=(const PulledGroups&) = delete;
  // A group still being written is waited for, never left behind.
  ~PulledGroups() {
    for (Writing& writing : writing_) {
      if (writing.written.valid()) writing.written.wait();
    }
  }

  PulledSegments& next_segments() { return filling().next_segments(); }
  // Waiting in the group being filled, or being written.
  bool holds(const std::string& id) const {
    return filling().holds(id) || std::any_of(writing_.begin(), writing_.end(), [&](const Writing& writing) {
             return std::find(writing.ids.begin(), writing.ids.end(), id) != writing.ids.end();
           });
  }
  bool full_for(std::size_t bytes) const { return filling().full_for(bytes); }
  void add(MeetingToWrite meeting, std::size_t bytes) { filling().add(std::move(meeting), bytes); }
  void drop() { filling().drop(); }

  // Waits for every group being written, oldest first; the ids they wrote go
  // to `page`. Failed when one could not write a meeting whole, else
  // Stopped when one stopped for a quit. What a write threw (a test that
  // ends the run at a write) is thrown here, once none is left running.
  PulledGroup::Outcome settle(PageEffects& page) {
    PulledGroup::Outcome outcome = PulledGroup::Outcome::Written;
    while (!writing_.empty()) outcome = worse(outcome, settle_oldest(page));
    return outcome;
  }

  // Starts writing the group filled so far; the next is filled meanwhile.
  // With WRITERS groups already being written, the oldest is waited for
  // first, and its outcome is returned.
  PulledGroup::Outcome hand_over(PageEffects& page, const std::stop_token& stop) {
    PulledGroup& full = filling();
    if (full.empty()) return PulledGroup::Outcome::Written;
    PulledGroup::Outcome outcome = PulledGroup::Outcome::Written;
    if (writing_.size() == WRITERS) {
      outcome = settle_oldest(page);
      if (outcome != PulledGroup::Outcome::Written) return outcome;
    }
    const std::size_t next = free_group();
    full.pass_next_to(groups_[next]);
    writing_.push_back(Writing{filling_, full.ids(), std::async(std::launch::async, [&full, stop] {
                                 Written result;
                                 result.outcome = full.write(result.ids, stop);
                                 return result;
                               })});
    filling_ = next;
    return outcome;
  }

 private:
  struct Written {
    PulledGroup::Outcome outcome = PulledGroup::Outcome::Written;
    std::vector<std::string> ids;
  };
  struct Writing {
    std::size_t group = 0;
    std::vector<std::string> ids;
    std::future<Written> written;
  };

  static PulledGroup::Outcome worse(PulledGroup::Outcome a, PulledGroup::Outcome b) {
    if (a == PulledGroup::Outcome::Failed || b == PulledGroup::Outcome::Failed) return PulledGroup::Outcome::Failed;
    if (a == PulledGroup::Outcome::Stopped || b == PulledGroup::Outcome::Stopped) return PulledGroup::Outcome::Stopped;
    return PulledGroup::Outcome::Written;
  }

  PulledGroup::Outcome settle_oldest(PageEffects& page) {
    std::future<Written> written = std::move(writing_.front().written);
    writing_.pop_front();
    try {
      auto [outcome, ids] = written.get();
      page.ids.insert(page.ids.end(), std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
      return outcome;
    } catch (...) {
      // The others finish before the run unwinds past their groups.
      for (Writing& writing : writing_) writing.written.wait();
      writing_.clear();
      throw;
    }
  }

  // A group neither filled nor being written.
  std::size_t free_group() const {
    for (std::size_t i = 0; i < GROUPS; ++i) {
      if (i != filling_ && std::none_of(writing_.begin(), writing_.end(),
                                        [&](const Writing& writing) { return writing.group == i; })) {
        return i;
      }
    }
    return filling_;  // unreachable: at most WRITERS of GROUPS are being written
  }

  PulledGroup& filling() { return groups_[filling_]; }
  const PulledGroup& filling() const { return groups_[filling_]; }

  static constexpr std::size_t GROUPS = WRITERS + 1;
  PulledGroup groups_[GROUPS];
  std::size_t filling_ = 0;
  std::deque<Writing> writing_;
};

// The items of a reply taken (read, weighed against what is here, grouped)
// on a thread of their own, one after another in the page's order, while
// the reply goes on arriving and being checked on the thread that reads it.
// At most one item waits between the two, so the reply holds no more than
// three items' text at once: the one taken, the one waiting and the one
// arriving. Once `take` says no more, the items after are let go unread and
// the reply is told to stop. What `take` throws is thrown by finish().
class TakingThread {
 public:
  explicit TakingThread(std::function<bool(PulledElement&&)> take)
      : take_(std::move(take)), thread_([this] { run(); }) {}
  TakingThread(const TakingThread&) = delete;
  TakingThread& operator=(const TakingThread&) = delete;
  ~TakingThread() { close(); }

  // On the reply's thread: hands the item over once the one before is being
  // taken, and leaves a text taken already in `element` to be read into.
  // False once taking has ended.
  bool offer(PulledElement& element) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !waiting_ || ended_; });
    if (ended_) return false;
    waiting_ = std::move(element);
    element = PulledElement{};
    if (!spare_texts_.empty()) {
      element.text = std::move(spare_texts_.back());
      spare_texts_.pop_back();
    }
    changed_.notify_all();
    return true;
  }

  // Once the reply has ended: waits for the items handed over to be taken.
  void finish() {
    close();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void run() {
    for (;;) {
      PulledElement element;
      bool go_on = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.has_value() || closed_; });
        if (!waiting_) return;
        element = std::move(*waiting_);
        waiting_.reset();
        go_on = !ended_;
        changed_.notify_all();
      }
      if (go_on) {
        try {
          go_on = take_(std::move(element));
        } catch (...) {
          std::lock_guard lock(mutex_);
          error_ = std::current_exception();
          go_on = false;
        }
      }
      std::lock_guard lock(mutex_);
      if (element.text) {
        element.text->clear();
        spare_texts_.push_back(std::move(*element.text));
      }
      if (!go_on) ended_ = true;
      changed_.notify_all();
    }
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  std::function<bool(PulledElement&&)> take_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<PulledElement> waiting_;
  std::vector<BlockText> spare_texts_;
  bool ended_ = false;
  bool closed_ = false;
  std::exception_ptr error_;
  // Last: it starts once the rest is in place.
  std::thread thread_;
};

// Deletions held back in an earlier run whose local work has ended.
void apply_held_deletions(const SyncEnv& env) {
  IdMap held_deletions;
  sync_state_read([&](const SyncState& state) { held_deletions = state.held; });
  for (const auto& held : held_deletions) {
    const std::string& id = held.first;
    if (held_by_local_work(env, id)) continue;
    if (kept_by_user_edit(env, id, held.second)) {
      // No longer held, so this run's push sends the meeting again.
      change_state([&](const SyncState&, StateChange& change) { change.remove(StateMap::Held, id); });
      continue;
    }
    delete_pulled_meeting(id);
    emit_session_changed(env.events, id);
  }
}

// Ends the run with the error's line, or silently for a refused token.
void report(std::string_view step, const Error& error) {
  if (error.short_text().find("401") != std::string::npos) return;
  logf(AREA, "{}: {}", step, error.full_text());
}

std::int64_t wall_now_ms(const SyncEnv& env) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(env.clock.wall_now().time_since_epoch()).count();
}

// A pulled item too large to take; it is named so it can be found, and a
// meeting is kept in sync.json to be named again at every run until a
// version that fits (or its deletion) comes: the cursor has gone past it.
void report_passed_over(const SyncEnv& env, const PulledElement& element) {
  if (element.kind == KIND_MEETING) {
    logf(AREA, "pull: reunião {} ignorada: maior que o limite de {} bytes", element.id, env.pull_bound);
    if (!session::is_plain_session_id(element.id)) return;
    change_state([&](const SyncState&, StateChange& change) {
      change.insert(StateMap::PassedOver, element.id, wall_now_ms(env));
    });
  } else if (element.kind == KIND_FOLDERS) {
    logf(AREA, "pull: lista de pastas ignorada: maior que o limite de {} bytes", env.pull_bound);
  }
}

// The meetings earlier runs passed over, named again.
void report_still_passed_over(const SyncEnv& env) {
  IdMap passed_over;
  sync_state_read([&](const SyncState& state) { passed_over = state.passed_over; });
  for (const auto& [id, at] : passed_over) {
    logf(AREA, "pull: reunião {} segue ignorada: a última versão recebida passava do limite de {} bytes", id,
         env.pull_bound);
  }
}

// How a pull ended, for what the run does next.
enum class Pulled : std::uint8_t {
  Through,  // every page, or as many as one run takes: push
  Stopped,  // a quit, or a request that failed: no push
};

// Pulls every page, applying each item as it arrives: a page of any size
// (a service may send more items than asked for) costs the memory of three
// items and PulledGroups' groups, and a page pulled again changes nothing
// that is already here (versions).
// The cursor moves at the page's end only.
Pulled pull(const SyncEnv& env, const std::string& token, std::stop_token stop) {
  apply_held_deletions(env);
  report_still_passed_over(env);
  apply_waiting_users_sides(env);
  // Kept from page to page, with the room their segments took.
  PulledGroups groups;
  for (int pages = 0; !stop.stop_requested(); ++pages) {
    if (pages == env.pull_pages) {
      // A service whose pages never end would keep the run here and what
      // changed here unsent; the rest comes at the next run.
      logf(AREA, "pull: {} páginas nesta execução; as seguintes ficam para a próxima", pages);
      return Pulled::Through;
    }
    std::int64_t since = 0;
    sync_state_read([&](const SyncState& state) { since = state.cursor; });
    // Opened before the page's first write, so the flush at its end also
    // reports a file the kernel wrote back, and failed to, before then.
    FileSystemFlush page_flush(config::data_dir());
    PageEffects effects;
    bool whole = true;
    bool stopped = false;
    const auto outcome_holds = [&](PulledGroup::Outcome outcome) {
      switch (outcome) {
        case PulledGroup::Outcome::Written:
          return true;
        case PulledGroup::Outcome::Failed:
          whole = false;
          return false;
        case PulledGroup::Outcome::Stopped:
          stopped = true;
          return false;
      }
      return false;
    };
    const auto settle = [&] { return outcome_holds(groups.settle(effects)); };
    // The group filled so far starts to be written.
    const auto hand_over = [&] { return outcome_holds(groups.hand_over(effects, stop)); };
    // Every meeting read so far is written, before something else is: the
    // groups being written end before the last one begins, so nothing else
    // is written meanwhile.
    const auto write_waiting = [&] { return settle() && hand_over() && settle(); };
    auto take = [&](PulledElement&& element) {
      // Between two meetings, so a quit leaves none in part (those waiting
      // in the group were not begun); the cursor stays before the page,
      // which comes again.
      if (stop.stop_requested()) {
        stopped = true;
        groups.drop();
        return false;
      }
      if (!element.text) {
        if (!write_waiting()) return false;
        report_passed_over(env, element);
        return true;
      }
      // Checked as it arrived (its depth too), so the lighter of the two
      // readers will do, on the blocks as they are. The text is left to the
      // reader, which reads the next item into it.
      const std::size_t bytes = element.text->size();
      auto item = read_pulled_item(*element.text, groups.next_segments());
      if (!item) return true;
      // Whatever is not a changed meeting, or changes one that waits, comes
      // after those waiting, as it comes after them in the page.
      if ((item->kind != KIND_MEETING || item->deleted || groups.holds(item->id)) && !write_waiting()) return false;
      std::optional<MeetingToWrite> meeting;
      if (!apply_item(env, std::move(*item), effects, meeting, write_waiting)) {
        // Unless it was a quit that came while the meetings before were written.
        if (!stopped) whole = false;
        return false;
      }
      if (!meeting) return true;
      // A meeting moved aside takes a new id that no meeting waiting may have.
      if (meeting->move_aside && !write_waiting()) return false;
      if (groups.full_for(bytes) && !hand_over()) return false;
      if (meeting->move_aside && !move_local_meeting_aside(env, meeting->id, effects)) return true;
      groups.add(std::move(*meeting), bytes);
      return true;
    };
    TakingThread taking(take);
    auto reply = request_pull_streamed(
        token, since, PULL_LIMIT, env.pull_bound, [&](PulledElement&& element) { return taking.offer(element); },
        stop);
    taking.finish();
    // The meetings still waiting, unless a quit came: the page then comes again.
    if (stopped || stop.stop_requested()) {
      groups.drop();
    } else if (whole) {
      (void)hand_over();
    }
    // The group being written, whatever became of the page.
    (void)settle();
    // The page's meetings reach the disk before sync.json records them.
    const bool flushed = page_flush.flush().ok();
    if (flushed) sync_state_files_flushed();
    // What was applied is announced whatever became of the page.
    const auto announce = [&] {
      for (const std::string& id : effects.ids) emit_session_changed(env.events, id);
      if (effects.folders_rewritten) env.events.emit("folders:update", Json(nullptr));
    };
    if (!reply) {
      if (flushed) sync_state_compact();
      announce();
      report("pull", reply.error());
      // The items taken stay (taking them again changes nothing); the page
      // comes again at the next run.
      return Pulled::Stopped;
    }
    const PulledPage& page = *reply;
    if (flushed && whole && !stopped && !page.cut_short && page.next > since) {
      (void)sync_state_rewrite([&](SyncState& state) { state.cursor = std::max(state.cursor, page.next); });
    } else if (flushed) {
      sync_state_compact();
    }
    announce();
    if (!whole) {
      // The push leaves that meeting out, so what changed here still goes.
      logf(AREA, "pull: uma reunião não pôde ser gravada inteira; a página vem de novo na próxima execução");
      return Pulled::Through;
    }
    if (stopped || page.cut_short) return Pulled::Stopped;
    if (!page.more) return Pulled::Through;
    if (page.next <= since) {
      // The same page would come back forever; the next run asks again.
      logf(AREA, "pull: o cursor não avançou além de {}; as páginas seguintes ficam para a próxima execução",
           since);
      return Pulled::Through;
    }
  }
  return Pulled::Stopped;
}

bool nothing_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A part set aside as not the user's (a link, another user's file) is
// missing only until the user looks at what was set aside: it is not sent as
// empty meanwhile.
Status not_set_aside(const fs::path& path) {
  fs::path aside = path;
  aside += ".alheio";
  if (nothing_at(aside)) return Ok();
  return Err(Error(fmt::format("foi posto de lado em {}", aside.filename().string()), ErrorKind::Io));
}

// One of the meeting's files as it goes out: "" only when nothing stands at
// its name. A file that is there but does not read (not UTF-8, an I/O error,
// something set aside as not the user's) fails: sent as empty, it would
// empty every other device's good copy.
Result<std::string> part_to_send(const Result<fs::path>& path) {
  if (!path) return Err(path.error());
  if (nothing_at(*path)) {
    TRY(not_set_aside(*path));
    return std::string();
  }
  return read_text_file(*path);
}

// A JSON file of the meeting as it goes out: `absent` only when nothing
// stands at its name; one that does not read or parse fails.
Result<Json> parsed_part_to_send(const Result<fs::path>& path, Json absent) {
  if (!path) return Err(path.error());
  if (nothing_at(*path)) {
    TRY(not_set_aside(*path));
    return absent;
  }
  auto value = parse_json(TRY(read_text_file(*path)));
  if (!value) return Err(Error(value.error().full_text(), ErrorKind::Io));
  return std::move(value).value();
}

std::optional<SyncItem> changed_meeting_item(const session::SessionRecord& listed, const SyncState& snapshot) {
  const std::string& id = listed.id;
  if (!session::is_plain_session_id(id)) return std::nullopt;
  const std::int64_t local = local_version(id);
  if (local <= entry_of(snapshot.meetings, id)) return std::nullopt;
  // Written in part by a run that ended: the next pull completes it.
  if (snapshot.applying.contains(id)) return std::nullopt;
  // Read again from the file named after the id: a record listed from a file
  // of another name is not sent under that name.
  auto record = session::load_session_record(id);
  if (!record || record->id != id || record->state != session::SessionState::Done) return std::nullopt;
  MeetingPayload payload;
  payload.record = session::session_record_to_value(*record);
  // A part that does not read keeps the meeting here, said at every run
  // until it reads again.
  const auto unreadable = [&](const Result<fs::path>& path, const Error& error) {
    logf(AREA, "push: reunião {} não enviada: {} não se lê: {}", id,
         path ? path->filename().string() : std::string("?"), error.full_text());
    return std::nullopt;
  };
  const auto note_file = session::note_path(id);
  auto note = part_to_send(note_file);
  if (!note) return unreadable(note_file, note.error());
  const auto notes_file = session::private_notes_path(id);
  auto private_notes = part_to_send(notes_file);
  if (!private_notes) return unreadable(notes_file, private_notes.error());
  const auto segments_file = session::transcript_json_path(id);
  auto segments = parsed_part_to_send(segments_file, Json::array());
  if (!segments) return unreadable(segments_file, segments.error());
  const auto participants_file = session::participants_path(id);
  auto participants = parsed_part_to_send(participants_file, Json(nullptr));
  if (!participants) return unreadable(participants_file, participants.error());
  payload.note_md = std::move(note).value();
  payload.private_notes = std::move(private_notes).value();
  payload.segments = std::move(segments).value();
  payload.participants = std::move(participants).value();
  return SyncItem{false, id, std::string(KIND_MEETING), meeting_payload_to_value(payload), local};
}

void log_too_large(const std::string& id, std::size_t bound) {
  logf(AREA, "push: reunião {} não enviada: maior que o limite de {} bytes que um dispositivo recebe", id, bound);
}

// Meetings found too large to send, with what their files were then (and
// the bound): one whose files are still those is not read and encoded again
// at every run, only named. Kept for the process, per data folder.
class TooLargeToSend {
 public:
  using Identity = std::vector<std::optional<FileStamp>>;

  static Identity identity(const std::string& id) {
    Identity files;
    const fs::path notes = config::notes_dir();
    const fs::path transcripts = config::transcripts_dir();
    for (const fs::path& path : {notes / (id + ".json"), notes / (id + ".md"), notes / (id + ".private.md"),
                                 transcripts / (id + ".json"), transcripts / (id + ".participants.json")}) {
      auto stamp = file_stamp(path);
      // Which file, its size and its time: what a change of it moves.
      if (stamp) stamp->changed_ns = 0;
      files.push_back(stamp);
    }
    return files;
  }

  static bool still(const std::string& id, const Identity& files, std::size_t bound) {
    std::lock_guard lock(mutex_);
    const auto it = known_.find(key(id));
    return it != known_.end() && it->second.bound == bound && it->second.files == files;
  }

  static void note(const std::string& id, Identity files, std::size_t bound) {
    std::lock_guard lock(mutex_);
    known_[key(id)] = Known{std::move(files), bound};
  }

  static void forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    known_.erase(key(id));
  }

 private:
  struct Known {
    Identity files;
    std::size_t bound = 0;
  };
  static std::string key(const std::string& id) { return (config::data_dir() / id).string(); }
  static inline std::mutex mutex_;
  static inline std::map<std::string, Known> known_;
};

// Cuts the push into requests as its items are made, so that one batch (at
// most PUSH_BATCH_ITEMS items and PUSH_BATCH_BYTES of their encodings, or one
// larger item alone) is all that is in memory: each item is kept as its
// encoding only, measured as it is written once.
class PushBatches {
 public:
  PushBatches(const std::string& token, std::int64_t folders_mtime, std::size_t receiver_bound,
              std::stop_token stop)
      : token_(token), folders_mtime_(folders_mtime), receiver_bound_(receiver_bound), stop_(std::move(stop)) {}

  // False once a request failed or a quit came: nothing more is sent.
  bool add(SyncItem item) {
    if (failed_) return false;
    std::string encoded = encode_push_item(item);
    const std::size_t size = encoded.size();
    // What a device would pass over when it pulls it (pulled_item_weight,
    // the same bound) is not sent, and said so at every run while it lasts.
    too_large_ = item.kind == KIND_MEETING && !item.deleted &&
                 pulled_item_weight(size, pushed_item_values(item)) > receiver_bound_;
    if (too_large_) {
      log_too_large(item.id, receiver_bound_);
      return true;
    }
    const bool fits =
        count() < PUSH_BATCH_ITEMS && size <= PUSH_BATCH_BYTES && bytes_ <= PUSH_BATCH_BYTES - size;
    if (count() > 0 && !fits && !send()) return false;
    // The folder list is kept for its results; a meeting's payload is not needed again.
    if (item.kind != KIND_FOLDERS) item.payload = Json();
    batch_.items.push_back(std::move(item));
    batch_.encoded.push_back(std::move(encoded));
    bytes_ += size;
    return true;
  }

  void finish() {
    if (!failed_ && count() > 0) (void)send();
  }

  // Whether the last item added was left out as too large.
  bool too_large() const { return too_large_; }

 private:
  std::size_t count() const { return batch_.items.size(); }

  bool send() {
    if (stop_.stop_requested()) {
      failed_ = true;
      return false;
    }
    if (Status sent = sync_push(token_, batch_, folders_mtime_, stop_); !sent) {
      report("push", sent.error());
      failed_ = true;
      return false;
    }
    batch_ = PushBatch{};
    bytes_ = 0;
    return true;
  }

  const std::string& token_;
  std::int64_t folders_mtime_;
  std::size_t receiver_bound_;
  std::stop_token stop_;
  PushBatch batch_;
  std::size_t bytes_ = 0;
  bool failed_ = false;
  bool too_large_ = false;
};

void push(const SyncEnv& env, const std::string& token, std::stop_token stop) {
  // What the selection reads; the results go to the state as it is then.
  IdMap tombstones;
  IdMap exchanged;
  IdMap held;
  IdMap applying;
  std::int64_t folders_version = 0;
  std::int64_t folders_remote_at = 0;
  sync_state_read([&](const SyncState& state) {
    tombstones = state.tombstones;
    exchanged = state.meetings;
    held = state.held;
    applying = state.applying;
    folders_version = state.folders_version;
    folders_remote_at = state.folders_remote_at;
  });
  SyncState snapshot;
  snapshot.meetings = std::move(exchanged);
  snapshot.applying = std::move(applying);
  const std::int64_t folder_time = folders_mtime_ms();
  PushBatches batches(token, folder_time, env.pull_bound, stop);
  for (const auto& [id, at] : tombstones) {
    if (!batches.add(SyncItem{true, id, std::string(KIND_MEETING), Json(nullptr), at})) return;
  }
  for (const auto& record : session::list_session_records()) {
    if (record.state != session::SessionState::Done) continue;
    // The service has deleted it; the deletion waits only for local work.
    if (held.contains(record.id)) continue;
    // Taken before the files are read, so a change made while they are
    // read is looked at again.
    auto files = TooLargeToSend::identity(record.id);
    if (TooLargeToSend::still(record.id, files, env.pull_bound)) {
      log_too_large(record.id, env.pull_bound);
      continue;
    }
    if (auto item = changed_meeting_item(record, snapshot)) {
      if (!batches.add(std::move(*item))) return;
      if (batches.too_large()) {
        TooLargeToSend::note(record.id, std::move(files), env.pull_bound);
      } else {
        TooLargeToSend::forget(record.id);
      }
    }
  }
  if (folder_time > folders_version) {
    if (!batches.add(SyncItem{false, std::string(FOLDERS_ITEM_ID), std::string(KIND_FOLDERS),
                              folders_to_sync_value(session::folders_list()),
                              std::max(folder_time, saturating_add(folders_remote_at, 1))})) {
      return;
    }
  }
  batches.finish();
}

}  // namespace

std::int64_t local_meeting_mtime_ms(const fs::path& notes, const fs::path& transcripts, std::string_view id) {
  if (!session::is_plain_session_id(id)) return 0;
  const std::string name(id);
  std::int64_t newest = 0;
  for (const fs::path& path : {notes / (name + ".json"), notes / (name + ".md"), notes / (name + ".private.md"),
                               transcripts / (name + ".json"), transcripts / (name + ".participants.json")}) {
    if (auto ms = file_mtime_ms(path)) newest = std::max(newest, *ms);
  }
  return newest;
}

std::int64_t folders_mtime_ms() { return file_mtime_ms(config::folders_path()).value_or(0); }

void record_user_edit(std::string_view id) {
  if (!session::is_plain_session_id(id)) return;
  const std::string key(id);
  // One line in the journal, not a rewrite of the whole state.
  // With the marks of the page being pulled, when it has recorded the
  // meeting only in memory so far: after a restart the meeting would count
  // as written in part, and the page's copy would be taken over the edit.
  (void)sync_state_apply([&](const SyncState& state, StateChange& change) {
    // A meeting never exchanged is noted too once this device synchronises,
    // so a version pulled while the meeting is being transcribed does not
    // take the user's side over the edit.
    if (!state.meetings.contains(key) && state.account.empty()) return;
    // On a meeting in part, the first edit since the mark: the parts changed
    // from then on are the user's when a run completes it.
    if (state.applying.contains(key) && state.edited.contains(key)) return;
    change.insert(StateMap::Edited, key, std::max(entry_of(state.edited, key), local_version(key)));
  }, Durability::Settled);
}

void emit_session_changed(platform::EventSink& events, std::string_view id) {
  events.emit("session:changed", Json(std::string(id)));
}

Status sync_push(std::string_view token, const PushBatch& batch, std::int64_t folders_mtime, std::stop_token stop) {
  const std::vector<PushResult> results =
      TRY(request_push_encoded(token, push_body(batch.encoded), std::move(stop)));
  const std::size_t answered = std::min(results.size(), batch.items.size());
  // A folder list the service took becomes the base: the whole state is
  // saved for it. Everything else is a few journalled steps.
  std::optional<std::size_t> folders_taken;
  change_state([&](const SyncState& state, StateChange& change) {
    std::int64_t cursor = state.cursor;
    for (std::size_t i = 0; i < answered; ++i) {
      const PushResult& result = results[i];
      const SyncItem& sent = batch.items[i];
      // The answer is to the item sent at its place; one that names another
      // item (a meeting never sent, say) is no answer and changes nothing.
      if (result.id != sent.id || result.kind != sent.kind) continue;
      if (!result.accepted) {
        // The next pull fetches the service's newer version again.
        cursor = std::max<std::int64_t>(0, std::min(cursor, saturating_add(result.seq, -1)));
        // Without a position the refusal names no newer version, and the
        // item counts as exchanged all the same: said, so it can be found.
        if (result.seq <= 0) {
          logf(AREA, "push: o serviço recusou {} {} sem indicar uma versão mais nova", result.kind, result.id);
        }
      }
      if (result.kind == KIND_MEETING) {
        change.insert(StateMap::Meetings, result.id, sent.updated_at);
        // The service's version is now the one sent, unless it kept its own
        // (a tie included), which must then be taken when it comes again.
        if (result.accepted && !sent.deleted) {
          change.insert(StateMap::Versions, result.id, sent.updated_at);
        } else {
          change.remove(StateMap::Versions, result.id);
        }
        // The user's edits up to what was sent are exchanged now.
        if (entry_of(state.edited, result.id) <= sent.updated_at) change.remove(StateMap::Edited, result.id);
        // Only the tombstone that was sent: a deletion made while the request
        // was out is still to be pushed.
        if (sent.deleted && state.tombstones.contains(result.id) &&
            state.tombstones.at(result.id) == sent.updated_at) {
          change.remove(StateMap::Tombstones, result.id);
        }
      } else if (result.kind == KIND_FOLDERS && result.accepted) {
        folders_taken = i;
      }
    }
    if (cursor != state.cursor) change.set_cursor(cursor);
  });
  if (folders_taken) {
    const SyncItem& sent = batch.items[*folders_taken];
    (void)sync_state_rewrite([&](SyncState& state) {
      state.folders_version = folders_mtime;
      auto base = folders_from_value(sent.payload);
      state.folders_base = base ? std::optional(std::move(base).value()) : std::nullopt;
      state.folders_remote_at = sent.updated_at;
    });
  }
  return Ok();
}

void sync_once(const SyncEnv& env, std::stop_token stop) {
  auto token = config::account_token(env.config, env.credentials);
  if (!token) return;
  // The run starts from what is on disk, and keeps it in memory from here.
  sync_state_forget();
  if (auto email = config::configured_account_email(env.config); email && !email->empty()) {
    (void)sync_state_rewrite([&](SyncState& state) {
      if (state.account == *email) return;
      // The deletions the user made here that no service took yet are still
      // the user's: without them the meeting would come back from the
      // account's service. So are the edits the user made here, and the
      // meetings a run left in part stay so, or the first page's copy
      // would be taken over such an edit.
      IdMap tombstones = std::move(state.tombstones);
      IdMap edited = std::move(state.edited);
      IdMap applying = std::move(state.applying);
      state = SyncState{};
      state.account = *email;
      state.tombstones = std::move(tombstones);
      state.edited = std::move(edited);
      state.applying = std::move(applying);
      // What waited for local work came from the other account's service.
      save_waiting(Json::object());
    });
  }
  FileSystemFlush run_flush(config::data_dir());
  if (pull(env, *token, stop) == Pulled::Through) push(env, *token, stop);
  // What the run journalled goes into sync.json itself, after whatever it
  // wrote of the meetings.
  if (run_flush.flush().ok()) sync_state_compact();
}

}  // namespace orlavine::sync
