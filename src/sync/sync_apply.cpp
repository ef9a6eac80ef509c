#include "sync/sync_apply.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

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
#include "sync/sync_decision.h"
#include "sync/sync_facts.h"
#include "sync/sync_state.h"

namespace orlavine::sync {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view AREA = "sync";

// The meeting is forgotten but for the deletion taken (its updated_at): the
// same deletion pulled again, while the cursor stays before its page, then
// changes and says nothing. Kept until the cursor passes the page.
void forget_meeting(const std::string& id, std::int64_t deleted_at) {
  change_state([&](const SyncState&, StateChange& change) {
    for (const StateMap map : {StateMap::Meetings, StateMap::Tombstones, StateMap::Held, StateMap::Edited,
                               StateMap::Applying, StateMap::PassedOver}) {
      change.remove(map, id);
    }
    change.insert(StateMap::Versions, id, deleted_at);
  });
}

}  // namespace

bool write_pulled_meeting(const std::string& id, MeetingPayload payload, const PulledSegments& segments,
                          std::string& scratch, std::int64_t& written_version, std::int64_t& keep_from,
                          std::int64_t pulled_at, bool& deleted_meanwhile) {
  // Flushed to disk with the page's other meetings, before sync.json records
  // any of them: until then each stays marked as being written.
  std::optional<DeferredFlush> flush_with_the_page;
  bool whole = false;
  deleted_meanwhile = false;
  // The parts the user edited since a run left the meeting in part are
  // theirs: the page's copy completes the others.
  const auto kept = [&](const Result<fs::path>& path) {
    return keep_from > 0 && path && file_mtime_ms(*path).value_or(0) >= keep_from;
  };
  session::with_session_record_lock(id, [&] {
    // Deleted by the user since it was checked, no earlier than this
    // version: not brought back.
    sync_state_read([&](const SyncState& state) {
      const auto tombstone = state.tombstones.find(id);
      deleted_meanwhile = tombstone != state.tombstones.end() && pulled_at <= tombstone->second;
    });
    if (deleted_meanwhile) {
      whole = true;
      return;
    }
    // An edit the user made since the meeting was marked (the mark ended
    // the edits noted before it), no earlier than the pulled change, is kept
    // the same way.
    if (keep_from == 0) {
      sync_state_read([&](const SyncState& state) {
        keep_from = entry_of(state.edited, id);
        // Edited more than once: the first edit (see record_user_edit).
        if (const auto from = state.worked.find(id); from != state.worked.end() && keep_from > 0) {
          keep_from = std::min(keep_from, from->second);
        }
      });
      if (keep_from > 0 && local_version(id) < pulled_at) keep_from = 0;
    }
    // A copy that completes the meeting around the user's edits is flushed
    // file by file: the edits make it a change to send, and a power cut that
    // left its rewritten parts empty would have it sent so, or the meeting
    // dropped from the list and never sent at all.
    if (keep_from == 0) flush_with_the_page.emplace();
    // Older than any edit after it (see local_version).
    const WrittenBeforeTheTick older_than_what_follows;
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
      ok = path && remove_file(*path).ok() && ok;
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

namespace {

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

}  // namespace

bool move_local_meeting_aside(const std::string& id, PageEffects& page) {
  auto moved = session::move_session_to_new_id(id, known_to_service);
  if (!moved) {
    logf(AREA,
         "pull: reunião {} fica para a próxima execução: o serviço tem outra reunião com este id e a daqui não pôde "
         "mudar de id: {}",
         id, moved.error().full_text());
    page.take_later = true;
    return false;
  }
  logf(AREA, "pull: o serviço tem outra reunião com o id {}; a daqui passou a {}", id, *moved);
  change_state([&](const SyncState&, StateChange& change) { change.remove(StateMap::Edited, id); });
  page.ids.push_back(*moved);
  return true;
}

namespace {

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

}  // namespace

void save_waiting(const Json& waiting) {
  if (waiting.empty()) {
    (void)remove_file(waiting_path());
    return;
  }
  (void)write_atomic(waiting_path(), json_pretty(waiting));
}

namespace {

// The side came to a meeting a run had left in part (see keep_users_side).
bool side_completes_in_part(const Json& side) {
  if (!side.is_object()) return false;
  const auto in_part = side.find("in_part");
  return in_part != side.end() && in_part->is_boolean() && in_part->get<bool>();
}

// The user's side already waiting for the meeting, if any: its version's
// time, and whether it completes a meeting left in part.
void read_waiting_side(const std::string& id, MeetingFacts& facts) {
  std::lock_guard lock(SYNC_STATE_LOCK);
  const Json waiting = load_waiting();
  const auto side = waiting.find(id);
  if (side == waiting.end()) return;
  facts.waiting_side_at = int_member(*side, "updated_at");
  facts.waiting_side_in_part = side_completes_in_part(*side);
}

// The user's side (the title and the private notes, which the work never
// writes) of a version pulled while the meeting is being transcribed here
// waits for the work to end, so the meeting then goes out with both.
void keep_users_side(const std::string& id, const session::SessionRecord& pulled, const MeetingPayload& payload,
                     std::int64_t updated_at, bool in_part) {
  Json side{{"title", pulled.title}, {"updated_at", updated_at}};
  // Completes a meeting a run left in part (see decide()).
  if (in_part) side["in_part"] = true;
  if (payload.private_notes) side["private_notes"] = *payload.private_notes;
  std::lock_guard lock(SYNC_STATE_LOCK);
  Json waiting = load_waiting();
  waiting[id] = std::move(side);
  save_waiting(waiting);
}

// A file written now for a change made at `at_ms` takes that time, so the
// change weighs as what it is against the versions pulled after it.
void stamp_as_of(const Result<fs::path>& path, std::int64_t at_ms) {
  if (!path || at_ms <= 0) return;
  (void)set_modified_time(*path, at_ms);
}

}  // namespace

void keep_waiting_across_account_change() {
  Json waiting = load_waiting();
  bool dropped = false;
  for (auto side = waiting.begin(); side != waiting.end();) {
    MeetingFacts facts;
    facts.step = Step::AccountChange;
    facts.side_reads = side->is_object();
    facts.side_in_part = side_completes_in_part(*side);
    if (decide(facts).action == Action::DropSide) {
      side = waiting.erase(side);
      dropped = true;
    } else {
      ++side;
    }
  }
  if (dropped || waiting.empty()) save_waiting(waiting);
}

void apply_waiting_users_sides(const SyncEnv& env) {
  Json waiting;
  {
    std::lock_guard lock(SYNC_STATE_LOCK);
    if (standing_at(waiting_path()).kind == Standing::Kind::Nothing) return;
    waiting = load_waiting();
  }
  for (const auto& [id, side] : waiting.items()) {
    if (!session::is_plain_session_id(id)) continue;
    const std::int64_t updated_at = int_member(side, "updated_at").value_or(0);
    MeetingFacts facts = facts_here(env, Step::WaitingSide, id);
    facts.service_at = updated_at;
    facts.side_reads = side.is_object();
    facts.side_in_part = side_completes_in_part(side);
    const Decision decision = decide(facts);
    if (decision.action != Action::ApplySide && decision.action != Action::DropSide) continue;
    const std::int64_t written_at = against_local(updated_at, facts.now_ms);
    bool written = false;
    if (decision.action == Action::ApplySide) {
      if (const auto title = side.find("title"); !decision.only_absent && title != side.end() && title->is_string()) {
        const auto retitled = session::update_session_record(id, [&](session::SessionRecord& record) -> Status {
          if (record.title == title->get<std::string>()) return Err(std::string("unchanged"));
          record.title = title->get<std::string>();
          return Ok();
        });
        written = retitled.ok();
        if (retitled) stamp_as_of(session::record_path(id), written_at);
      }
      const auto notes = side.find("private_notes");
      if (notes != side.end() && notes->is_string() && session::load_session_record(id)) {
        const auto path = session::private_notes_path(id);
        const auto current = path ? read_text_file(*path) : Result<std::string>(Err(std::string("no path")));
        bool absent = path && standing_at(*path).kind == Standing::Kind::Nothing;
        // A file of no bytes, older than the user's first edit since the
        // meeting was left in part, holds nothing of the user's: it is what a
        // power cut left of the run's write, and the side fills it as it
        // fills one the run had not written.
        if (path && !absent && facts.edited && current && current->empty()) {
          const std::int64_t users_from = facts.worked ? std::min(*facts.edited, *facts.worked) : *facts.edited;
          absent = file_mtime_ms(*path).value_or(0) < users_from;
        }
        if ((!decision.only_absent || absent) && (!current || *current != notes->get<std::string>())) {
          const bool notes_written = session::write_private_notes(id, notes->get<std::string>()).ok();
          if (notes_written) stamp_as_of(path, written_at);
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

namespace {

// Another meeting under the id of one in use here: asked for again at the
// next run, until the one here is free to move to a new id.
void take_later(const std::string& id, PageEffects& page) {
  logf(AREA, "pull: reunião {} fica para a próxima execução: o serviço tem outra reunião com este id e a daqui está em uso",
       id);
  page.take_later = true;
}

// A meeting a run left in part is whole as it is here: the push may send it.
// It began to be taken from the service, so it counts as exchanged (at no
// version of this device's, so any one here is newer): a deletion pulled
// later is the service's to make, held for work under way, not ignored.
// Kept so by the user's edits over a deletion, the mark of them, which kept
// the first edit since the run left the meeting in part, takes the newest of
// its files (the user's last edit): the deletion, pulled again before a push
// sends the meeting, is kept off as it was now.
void end_in_part(const std::string& id, bool kept_over_deletion = false) {
  change_state([&](const SyncState& state, StateChange& change) {
    if (!state.applying.contains(id)) return;
    change.remove(StateMap::Applying, id);
    if (!state.meetings.contains(id)) change.insert(StateMap::Meetings, id, 0);
    if (kept_over_deletion && state.edited.contains(id)) {
      change.insert(StateMap::Edited, id, std::max(entry_of(state.edited, id), local_version(id)));
    }
  });
}

// A meeting left in part that the user's edit keeps over a pulled deletion:
// nothing will complete it now. A segment or participants file a power cut
// left without its bytes (this program never writes such a file empty) held
// nothing, so it goes out as absent rather than keep the meeting out of the
// push as one that does not read. So does the participants file of one the
// mark leaves while it is transcribed here (`transcript` false): the
// transcription writes the segment file, never that one.
void keep_in_part_over_deletion(const std::string& id, bool transcript = true) {
  std::vector<Result<fs::path>> parts;
  if (transcript) parts.push_back(session::transcript_json_path(id));
  parts.push_back(session::participants_path(id));
  for (const auto& path : parts) {
    if (!path) continue;
    // The empty file itself: a link there is not what the mark left.
    const Standing standing = standing_at(*path);
    if (standing.kind != Standing::Kind::File) continue;
    if (const auto stamp = file_stamp(*path); stamp && stamp->size == 0) (void)remove_file(*path);
  }
}

// A run that ended after it wrote a merged folder list, before it recorded
// the list it pulled, is told by folders.json holding that merged list
// exactly (see apply_pulled_folders). A pulled deletion takes the meeting out
// of folders.json, so it leaves the marked list first: folders.json still
// holds that list, and the next pulled list is merged from the one it came
// from rather than joined with no base.
void drop_from_merged_folders(const std::string& id) {
  bool listed = false;
  sync_state_read([&](const SyncState& state) {
    if (!state.folders_merging) return;
    for (const session::Folder& folder : state.folders_merging->merged) {
      listed = listed || std::find(folder.session_ids.begin(), folder.session_ids.end(), id) != folder.session_ids.end();
    }
  });
  if (!listed) return;
  (void)sync_state_rewrite([&](SyncState& state) {
    if (!state.folders_merging) return;
    for (session::Folder& folder : state.folders_merging->merged) std::erase(folder.session_ids, id);
  });
}

void delete_pulled_meeting(const std::string& id, std::int64_t deleted_at) {
  drop_from_merged_folders(id);
  session::delete_session_files(id);
  forget_meeting(id, deleted_at);
}

}  // namespace

void log_unreadable_meeting(std::string_view id) {
  // The service gives the same text again until another device sends a new
  // version, which then comes as any change does.
  logf(AREA, "pull: reunião {} ignorada: a versão recebida não se lê como reunião", id);
}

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
    MeetingFacts facts = facts_here(env, Step::PulledDeletion, id);
    facts.service_at = item.updated_at;
    const Decision decision = decide(facts);
    switch (decision.action) {
      case Action::Nothing:
        if (decision.forget_passed_over) {
          change_state([&](const SyncState&, StateChange& change) { change.remove(StateMap::PassedOver, id); });
        }
        if (decision.reason == Reason::NeverExchanged) {
          logf(AREA, "pull: exclusão de {} ignorada: esta reunião nunca foi sincronizada neste dispositivo", id);
        }
        return true;
      case Action::HoldDeletion:
        // Held already when its page comes again.
        change_state([&](const SyncState& state, StateChange& change) {
          if (entry_if_any(state.held, id) != item.updated_at) change.insert(StateMap::Held, id, item.updated_at);
        });
        return true;
      case Action::DeleteHere:
        delete_pulled_meeting(id, item.updated_at);
        page.ids.push_back(id);
        return true;
      default:  // kept by the user's edit: the push sends it again
        if (decision.end_in_part) {
          keep_in_part_over_deletion(id);
          end_in_part(id, true);
        }
        return true;
    }
  }

  auto payload = read_meeting_payload(std::move(item.payload));
  MeetingFacts facts = facts_here(env, Step::PulledVersion, id);
  facts.service_at = item.updated_at;
  facts.payload_reads = payload.has_value();
  std::optional<session::SessionRecord> pulled;
  if (payload) {
    pulled = pulled_record(payload->record, id);
    facts.pulled_record_matches = pulled.has_value();
    if (pulled) facts.pulled_started_at = pulled->started_at;
  }
  if (facts.record == LocalRecord::Recording || facts.record == LocalRecord::Processing) {
    read_waiting_side(id, facts);
  }
  const Decision decision = decide(facts);
  switch (decision.action) {
    case Action::WaitForWork:
      if (!write_waiting()) return false;
      if (decision.take_later) take_later(id, page);
      if (decision.drop_held) {
        logf(AREA, "pull: a exclusão de {} que esperava o trabalho local perdeu para uma versão mais nova", id);
        change_state([&](const SyncState&, StateChange& change) { change.remove(StateMap::Held, id); });
      }
      if (decision.keep_side) keep_users_side(id, *pulled, *payload, item.updated_at, decision.side_in_part);
      if (decision.end_in_part) {
        keep_in_part_over_deletion(id, false);
        end_in_part(id);
      }
      return true;
    case Action::Take:
    case Action::TakeMovingAside:
      if (decision.undone == Undone::Change) {
        logf(AREA, "pull: a mudança de {} feita aqui perdeu para a versão do serviço, mais nova", id);
      } else if (decision.undone == Undone::Deletion) {
        logf(AREA, "pull: a exclusão de {} feita aqui perdeu para a versão do serviço, mais nova", id);
      }
      to_write = MeetingToWrite{id,
                                item.updated_at,
                                std::move(*payload),
                                decision.action == Action::TakeMovingAside,
                                decision.keep_from,
                                against_local(item.updated_at, facts.now_ms)};
      return true;
    default:
      if (decision.take_later) {
        take_later(id, page);
      } else if (decision.reason == Reason::RecordNotThis) {
        logf(AREA, "pull: reunião {} ignorada: o registro recebido não se lê como registro desta reunião", id);
      } else if (decision.reason == Reason::UnreadablePayload) {
        log_unreadable_meeting(id);
      }
      return true;
  }
}

void apply_held_deletions(const SyncEnv& env) {
  IdMap held_deletions;
  sync_state_read([&](const SyncState& state) { held_deletions = state.held; });
  for (const auto& held : held_deletions) {
    const std::string& id = held.first;
    const Decision decision = decide(facts_here(env, Step::HeldDeletion, id));
    switch (decision.action) {
      case Action::DropHeld:
        if (decision.end_in_part) keep_in_part_over_deletion(id);
        // No longer held, so this run's push sends the meeting again.
        change_state([&](const SyncState&, StateChange& change) {
          change.remove(StateMap::Held, id);
          if (decision.end_in_part) change.remove(StateMap::Applying, id);
        });
        break;
      case Action::DeleteHere:
        delete_pulled_meeting(id, held.second);
        emit_session_changed(env.events, id);
        break;
      default:  // the work goes on
        break;
    }
  }
}

void report_passed_over(const SyncEnv& env, const PulledElement& element) {
  if (element.kind == KIND_MEETING) {
    logf(AREA, "pull: reunião {} ignorada: maior que o limite de {} bytes", element.id, env.pull_bound);
    if (!session::is_plain_session_id(element.id)) return;
    MeetingFacts facts;
    facts.step = Step::PulledTooLarge;
    if (decide(facts).action != Action::PassOver) return;
    change_state([&](const SyncState&, StateChange& change) {
      change.insert(StateMap::PassedOver, element.id, wall_now_ms(env));
    });
  } else if (element.kind == KIND_FOLDERS) {
    logf(AREA, "pull: lista de pastas ignorada: maior que o limite de {} bytes", env.pull_bound);
  }
}

void report_still_passed_over(const SyncEnv& env) {
  IdMap passed_over;
  sync_state_read([&](const SyncState& state) { passed_over = state.passed_over; });
  for (const auto& [id, at] : passed_over) {
    logf(AREA, "pull: reunião {} segue ignorada: a última versão recebida passava do limite de {} bytes", id,
         env.pull_bound);
  }
}

}  // namespace orlavine::sync
