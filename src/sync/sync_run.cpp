#include "sync/sync_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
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

// One load-modify-save of sync.json under its lock; false when it was not saved.
template <class Change>
bool change_state_saved(Change&& change) {
  std::lock_guard lock(SYNC_STATE_LOCK);
  SyncState state = sync_state_load();
  change(state);
  return sync_state_save(state).ok();
}

// The same, where a failed save only costs the step's work again next run.
template <class Change>
void change_state(Change&& change) {
  (void)change_state_saved(std::forward<Change>(change));
}

SyncState load_state() {
  std::lock_guard lock(SYNC_STATE_LOCK);
  return sync_state_load();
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
  const SyncState state = load_state();
  if (written_in_part(state, id)) return false;
  const std::int64_t local = local_version(id);
  return local > entry_of(state.meetings, id) && local >= against_local(env, updated_at);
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
  const SyncState state = load_state();
  const std::int64_t edited = entry_of(state.edited, id);
  return edited > entry_of(state.meetings, id) && edited >= against_local(env, deleted_at);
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
  change_state([&](SyncState& state) {
    id_map_remove(state.meetings, id);
    id_map_remove(state.tombstones, id);
    id_map_remove(state.held, id);
    id_map_remove(state.edited, id);
    id_map_remove(state.applying, id);
    id_map_remove(state.versions, id);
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
bool write_pulled_meeting(const std::string& id, MeetingPayload payload) {
  bool whole = false;
  session::with_session_record_lock(id, [&] {
    const auto record_file = session::record_path(id);
    if (!record_file || !write_atomic(*record_file, json_pretty(payload.record))) return;
    bool ok = true;
    if (payload.note_md) {
      const auto note = session::note_path(id);
      ok = note && write_atomic(*note, *payload.note_md) && ok;
    }
    // Under the notes lock too, so an append from the assistant never interleaves.
    if (payload.private_notes) ok = session::write_private_notes(id, *payload.private_notes).ok() && ok;
    auto segments = session::segments_from_value(payload.segments);
    // The tree of a long transcript weighs several times its text.
    Json().swap(payload.segments);
    if (segments) ok = session::write_transcript(id, *segments).ok() && ok;
    if (payload.participants.is_null()) {
      const auto path = session::participants_path(id);
      std::error_code error;
      ok = path && (fs::remove(*path, error) || !error) && ok;
    } else if (auto participants = session::participants_from_value(payload.participants)) {
      ok = session::write_participants(id, *participants).ok() && ok;
    }
    whole = ok;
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
  const SyncState state = load_state();
  const std::string key(id);
  return state.meetings.contains(key) || state.tombstones.contains(key) || state.held.contains(key);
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
  change_state([&](SyncState& state) { id_map_remove(state.edited, id); });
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

// The user's sides that waited for work that has ended: the title and the
// private notes are written over the work's result, unless the user changed
// the meeting here since.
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
    if (side.is_object() && !edited_here_since(env, load_state(), id, updated_at)) {
      if (const auto title = side.find("title"); title != side.end() && title->is_string()) {
        const auto retitled = session::update_session_record(id, [&](session::SessionRecord& record) -> Status {
          if (record.title == title->get<std::string>()) return Err(std::string("unchanged"));
          record.title = title->get<std::string>();
          return Ok();
        });
        written = retitled.ok();
      }
      const auto notes = side.find("private_notes");
      if (notes != side.end() && notes->is_string() && session::load_session_record(id)) {
        const auto path = session::private_notes_path(id);
        const auto current = path ? read_text_file(*path) : Result<std::string>(Err(std::string("no path")));
        if (!current || *current != notes->get<std::string>()) {
          written = session::write_private_notes(id, notes->get<std::string>()).ok() || written;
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

// False when a pulled meeting could not be written whole: it stays marked in
// sync.json, and the page must come again.
bool apply_item(const SyncEnv& env, SyncItem item, PageEffects& page) {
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
    if (const SyncState state = load_state(); !state.meetings.contains(id) && !state.applying.contains(id)) {
      logf(AREA, "pull: exclusão de {} ignorada: esta reunião nunca foi sincronizada neste dispositivo", id);
      return true;
    }
    if (held_by_local_work(env, id)) {
      // Kept in sync.json, so that a restart before the work ends neither
      // loses the deletion nor pushes the meeting back meanwhile. Looked at
      // before any local change: the work itself writes the meeting's files.
      change_state([&](SyncState& state) { id_map_insert(state.held, id, item.updated_at); });
      return true;
    }
    if (kept_by_user_edit(env, id, item.updated_at)) return true;
    delete_pulled_meeting(id);
    page.ids.push_back(id);
    return true;
  }

  auto payload = read_meeting_payload(std::move(item.payload));
  if (!payload) return true;
  const std::int64_t pulled_at = against_local(env, item.updated_at);
  {
    const SyncState state = load_state();
    // Deleted here after this version: the echo of this device's own push,
    // or an older edit from elsewhere, would bring the meeting back and then
    // count as a change made here.
    if (const auto tombstone = state.tombstones.find(id);
        tombstone != state.tombstones.end() && pulled_at <= tombstone->second) {
      return true;
    }
    if (already_here(state, id, item.updated_at)) return true;
    // A meeting being recorded or transcribed here is never overwritten. A
    // deletion held for that work gives way to this newer version, or the
    // work's end would delete what another device kept.
    if (recording_or_processing(id)) {
      // Two times of the service, compared as they are: against this clock
      // both would count as now when it runs behind.
      if (const auto held = state.held.find(id); held != state.held.end() && item.updated_at > held->second) {
        logf(AREA, "pull: a exclusão de {} que esperava o trabalho local perdeu para uma versão mais nova", id);
        change_state([&](SyncState& changed) { id_map_remove(changed.held, id); });
      }
      keep_users_side(env, state, id, *payload, item.updated_at);
      return true;
    }
  }
  const auto pulled = pulled_record(payload->record, id);
  if (!pulled) {
    logf(AREA, "pull: reunião {} ignorada: o registro recebido não se lê como registro desta reunião", id);
    return true;
  }
  if (auto local = session::load_session_record(id); local && local->started_at != pulled->started_at) {
    if (!move_local_meeting_aside(env, id, page)) return true;
  } else if (protected_by_local_change(env, id, item.updated_at)) {
    return true;
  }
  // Marked before the first file and unmarked with the save that records the
  // meeting: a run that ends in between leaves a meeting the next run knows
  // to take again and never to send.
  if (!change_state_saved([&](SyncState& state) { id_map_insert(state.applying, id, item.updated_at); })) {
    return false;
  }
  if (!write_pulled_meeting(id, std::move(*payload))) return false;
  const std::int64_t written_version = local_version(id);
  const bool recorded = change_state_saved([&](SyncState& state) {
    id_map_insert(state.meetings, id, written_version);
    id_map_insert(state.versions, id, item.updated_at);
    id_map_remove(state.applying, id);
    // A newer version than a deletion held back for local work, or made here.
    id_map_remove(state.held, id);
    id_map_remove(state.tombstones, id);
    // The local edits it replaced.
    id_map_remove(state.edited, id);
  });
  if (!recorded) return false;
  page.ids.push_back(id);
  return true;
}

// Deletions held back in an earlier run whose local work has ended.
void apply_held_deletions(const SyncEnv& env) {
  for (const auto& held : load_state().held) {
    const std::string& id = held.first;
    if (held_by_local_work(env, id)) continue;
    if (kept_by_user_edit(env, id, held.second)) {
      // No longer held, so this run's push sends the meeting again.
      change_state([&](SyncState& state) { id_map_remove(state.held, id); });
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

// A pulled item too large to take; it is named so it can be found.
void report_passed_over(const PulledElement& element, std::size_t bound) {
  if (element.kind == KIND_MEETING) {
    logf(AREA, "pull: reunião {} ignorada: maior que o limite de {} bytes", element.id, bound);
  } else if (element.kind == KIND_FOLDERS) {
    logf(AREA, "pull: lista de pastas ignorada: maior que o limite de {} bytes", bound);
  }
}

// Pulls every page; false when the run must end here.
bool pull(const SyncEnv& env, const std::string& token, std::stop_token stop) {
  apply_held_deletions(env);
  apply_waiting_users_sides(env);
  // A page too large to keep is asked for again with as many items as fit;
  // the size then grows back page by page.
  int limit = PULL_LIMIT;
  for (int pages = 0; !stop.stop_requested(); ++pages) {
    if (pages == env.pull_pages) {
      // A service whose pages never end would keep the run here and what
      // changed here unsent; the rest comes at the next run.
      logf(AREA, "pull: {} páginas nesta execução; as seguintes ficam para a próxima", pages);
      return true;
    }
    const std::int64_t since = load_state().cursor;
    auto reply = request_pull(token, since, limit, env.pull_bound, stop);
    if (!reply) {
      report("pull", reply.error());
      return false;
    }
    if (const auto* too_large = std::get_if<PageTooLarge>(&*reply)) {
      if (too_large->fitting >= static_cast<std::size_t>(limit)) {
        // More items than asked for: a smaller page would not come.
        logf(AREA, "pull: a página passa do limite de {} bytes e traz mais itens que os {} pedidos",
             env.pull_bound, limit);
        return false;
      }
      limit = static_cast<int>(too_large->fitting);
      continue;
    }
    PulledPage& page = std::get<PulledPage>(*reply);
    PageEffects effects;
    bool whole = true;
    bool stopped = false;
    for (PulledElement& element : page.elements) {
      // Between two meetings, so a quit leaves none in part; the cursor stays
      // before the page, which comes again.
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      if (!element.text) {
        report_passed_over(element, env.pull_bound);
        continue;
      }
      // Checked as it arrived (its depth too), so the lighter of the two
      // readers will do, on the blocks as they are.
      Json value = Json::parse(element.text->begin(), element.text->end(), nullptr, false);
      element.text.reset();
      if (value.is_discarded()) continue;
      auto item = read_sync_item(std::move(value));
      if (item && !apply_item(env, std::move(*item), effects)) {
        whole = false;
        break;
      }
    }
    if (whole && !stopped && page.next > since) {
      change_state([&](SyncState& state) { state.cursor = std::max(state.cursor, page.next); });
    }
    for (const std::string& id : effects.ids) emit_session_changed(env.events, id);
    if (effects.folders_rewritten) env.events.emit("folders:update", Json(nullptr));
    if (!whole) {
      // The push leaves that meeting out, so what changed here still goes.
      logf(AREA, "pull: uma reunião não pôde ser gravada inteira; a página vem de novo na próxima execução");
      return true;
    }
    if (stopped) return false;
    if (!page.more) return true;
    if (page.next <= since) {
      // The same page would come back forever; the next run asks again.
      logf(AREA, "pull: o cursor não avançou além de {}; as páginas seguintes ficam para a próxima execução",
           since);
      return true;
    }
    limit = std::min(PULL_LIMIT, limit * 2);
  }
  return false;
}

// The file's text; "" when it is missing or can't be read.
std::string read_or_empty(const Result<fs::path>& path) {
  if (!path) return {};
  auto text = read_text_file(*path);
  return text ? std::move(text).value() : std::string();
}

Json parsed_file_or(const Result<fs::path>& path, Json fallback) {
  if (!path) return fallback;
  auto text = read_text_file(*path);
  if (!text) return fallback;
  auto value = parse_json(*text);
  return value ? std::move(value).value() : fallback;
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
  payload.note_md = read_or_empty(session::note_path(id));
  payload.private_notes = read_or_empty(session::private_notes_path(id));
  payload.segments = parsed_file_or(session::transcript_json_path(id), Json::array());
  payload.participants = parsed_file_or(session::participants_path(id), Json(nullptr));
  return SyncItem{false, id, std::string(KIND_MEETING), meeting_payload_to_value(payload), local};
}

void push(const std::string& token, std::stop_token stop) {
  const SyncState snapshot = load_state();
  std::vector<SyncItem> items;
  for (const auto& [id, at] : snapshot.tombstones) {
    items.push_back(SyncItem{true, id, std::string(KIND_MEETING), Json(nullptr), at});
  }
  for (const auto& record : session::list_session_records()) {
    if (record.state != session::SessionState::Done) continue;
    // The service has deleted it; the deletion waits only for local work.
    if (snapshot.held.contains(record.id)) continue;
    if (auto item = changed_meeting_item(record, snapshot)) items.push_back(std::move(*item));
  }
  const std::int64_t folder_time = folders_mtime_ms();
  if (folder_time > snapshot.folders_version) {
    items.push_back(SyncItem{false, std::string(FOLDERS_ITEM_ID), std::string(KIND_FOLDERS),
                             folders_to_sync_value(session::folders_list()),
                             std::max(folder_time, saturating_add(snapshot.folders_remote_at, 1))});
  }
  if (items.empty()) return;

  std::vector<std::size_t> sizes;
  sizes.reserve(items.size());
  for (const SyncItem& item : items) sizes.push_back(sync_json(sync_item_to_value(item)).size());
  std::size_t begin = 0;
  for (const std::size_t end : push_batch_ends(sizes)) {
    if (stop.stop_requested()) return;
    const std::vector<SyncItem> batch(items.begin() + static_cast<std::ptrdiff_t>(begin),
                                      items.begin() + static_cast<std::ptrdiff_t>(end));
    if (Status sent = sync_push(token, batch, folder_time, stop); !sent) {
      report("push", sent.error());
      return;
    }
    begin = end;
  }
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
  std::lock_guard lock(SYNC_STATE_LOCK);
  SyncState state = sync_state_load();
  if (!state.meetings.contains(key)) return;
  id_map_insert(state.edited, key, std::max(entry_of(state.edited, key), local_version(key)));
  (void)sync_state_save(state);
}

void emit_session_changed(platform::EventSink& events, std::string_view id) {
  events.emit("session:changed", Json(std::string(id)));
}

Status sync_push(std::string_view token, const std::vector<SyncItem>& batch, std::int64_t folders_mtime,
                 std::stop_token stop) {
  const std::vector<PushResult> results = TRY(request_push(token, batch, std::move(stop)));
  change_state([&](SyncState& state) {
    const std::size_t answered = std::min(results.size(), batch.size());
    for (std::size_t i = 0; i < answered; ++i) {
      const PushResult& result = results[i];
      const SyncItem& sent = batch[i];
      // The answer is to the item sent at its place; one that names another
      // item (a meeting never sent, say) is no answer and changes nothing.
      if (result.id != sent.id || result.kind != sent.kind) continue;
      if (!result.accepted) {
        // The next pull fetches the service's newer version again.
        state.cursor = std::max<std::int64_t>(0, std::min(state.cursor, saturating_add(result.seq, -1)));
        // Without a position the refusal names no newer version, and the
        // item counts as exchanged all the same: said, so it can be found.
        if (result.seq <= 0) {
          logf(AREA, "push: o serviço recusou {} {} sem indicar uma versão mais nova", result.kind, result.id);
        }
      }
      if (result.kind == KIND_MEETING) {
        id_map_insert(state.meetings, result.id, sent.updated_at);
        // The service's version is now the one sent, unless it kept its own
        // (a tie included), which must then be taken when it comes again.
        if (result.accepted && !sent.deleted) {
          id_map_insert(state.versions, result.id, sent.updated_at);
        } else {
          id_map_remove(state.versions, result.id);
        }
        // The user's edits up to what was sent are exchanged now.
        if (entry_of(state.edited, result.id) <= sent.updated_at) id_map_remove(state.edited, result.id);
        // Only the tombstone that was sent: a deletion made while the request
        // was out is still to be pushed.
        if (sent.deleted && state.tombstones.contains(result.id) &&
            state.tombstones.at(result.id) == sent.updated_at) {
          id_map_remove(state.tombstones, result.id);
        }
      } else if (result.kind == KIND_FOLDERS && result.accepted) {
        state.folders_version = folders_mtime;
        auto base = folders_from_value(sent.payload);
        state.folders_base = base ? std::optional(std::move(base).value()) : std::nullopt;
        state.folders_remote_at = sent.updated_at;
      }
    }
  });
  return Ok();
}

void sync_once(const SyncEnv& env, std::stop_token stop) {
  auto token = config::account_token(env.config, env.credentials);
  if (!token) return;
  if (auto email = config::configured_account_email(env.config); email && !email->empty()) {
    change_state([&](SyncState& state) {
      if (state.account == *email) return;
      state = SyncState{};
      state.account = *email;
      // What waited for local work came from the other account's service.
      save_waiting(Json::object());
    });
  }
  if (!pull(env, *token, stop)) return;
  push(*token, stop);
}

}  // namespace orlavine::sync
