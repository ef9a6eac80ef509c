#include "sync/sync_push.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "config/paths.h"
#include "core/fs.h"
#include "core/json_read.h"
#include "core/log.h"
#include "session/file_caches.h"
#include "session/files.h"
#include "session/folders.h"
#include "session/ids.h"
#include "session/store.h"
#include "sync/folder_merge.h"
#include "sync/protocol.h"
#include "sync/push_scan.h"
#include "sync/sync_decision.h"
#include "sync/sync_facts.h"
#include "sync/sync_state.h"

namespace orlavine::sync {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view AREA = "sync";

// The service's numbers may lie anywhere in the signed range.
std::int64_t saturating_add(std::int64_t value, std::int64_t step) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(value, step, &sum)) return sum;
  return step < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

void report(std::string_view step, const Error& error) {
  if (error.short_text().find("401") != std::string::npos) return;
  logf(AREA, "{}: {}", step, error.full_text());
}

namespace {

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

// A changed meeting's record and parts as they go out, read once decide()
// asks for them: `facts` learns whether the record still reads as this done
// meeting's, and whether a part is there but does not read (`unreadable`
// then says which and why).
std::optional<SyncItem> read_meeting_to_send(const std::string& id, MeetingFacts& facts, std::string& unreadable) {
  facts.parts_read = true;
  // Read again from the file named after the id: a record listed from a file
  // of another name is not sent under that name.
  auto record = session::load_session_record(id);
  if (!record || record->id != id || record->state != session::SessionState::Done) {
    facts.record_sendable = false;
    return std::nullopt;
  }
  MeetingPayload payload;
  payload.record = session::session_record_to_value(*record);
  const auto unreadable_part = [&](const Result<fs::path>& path, const Error& error) {
    facts.part_unreadable = true;
    unreadable = fmt::format("{} não se lê: {}", path ? path->filename().string() : std::string("?"),
                             error.full_text());
    return std::nullopt;
  };
  const auto note_file = session::note_path(id);
  auto note = part_to_send(note_file);
  if (!note) return unreadable_part(note_file, note.error());
  const auto notes_file = session::private_notes_path(id);
  auto private_notes = part_to_send(notes_file);
  if (!private_notes) return unreadable_part(notes_file, private_notes.error());
  const auto segments_file = session::transcript_json_path(id);
  auto segments = parsed_part_to_send(segments_file, Json::array());
  if (!segments) return unreadable_part(segments_file, segments.error());
  const auto participants_file = session::participants_path(id);
  auto participants = parsed_part_to_send(participants_file, Json(nullptr));
  if (!participants) return unreadable_part(participants_file, participants.error());
  payload.note_md = std::move(note).value();
  payload.private_notes = std::move(private_notes).value();
  payload.segments = std::move(segments).value();
  payload.participants = std::move(participants).value();
  return SyncItem{false, id, std::string(KIND_MEETING), meeting_payload_to_value(payload), facts.local_version};
}

// What a device would pass over when it pulls it (pulled_item_weight, the
// same bound).
bool too_large_to_send(const SyncItem& item, const std::string& encoded, std::size_t receiver_bound) {
  return item.kind == KIND_MEETING && !item.deleted &&
         pulled_item_weight(encoded.size(), pushed_item_values(item)) > receiver_bound;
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

  // Whether the meeting was found too large to send (its files may have changed since).
  static bool known(const std::string& id) {
    std::lock_guard lock(mutex_);
    return known_.contains(key(id));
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
  PushBatches(const std::string& token, std::int64_t folders_mtime, std::stop_token stop)
      : token_(token), folders_mtime_(folders_mtime), stop_(std::move(stop)) {}

  // Takes the item with its encoding. False once a request failed or a
  // quit came: nothing more is sent.
  bool add(SyncItem item, std::string encoded) {
    if (failed_) return false;
    const std::size_t size = encoded.size();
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
  std::stop_token stop_;
  PushBatch batch_;
  std::size_t bytes_ = 0;
  bool failed_ = false;
};

}  // namespace

void push(const SyncEnv& env, const std::string& token, std::stop_token stop) {
  // Before any meeting's files are read: what changes from here on is
  // looked at by the next push.
  const PushScan scan = PushScan::begin();
  // What the selection reads; the results go to the state as it is then.
  const PushScan::Entries& entries = scan.entries();
  const std::int64_t folder_time = folders_mtime_ms();
  PushBatches batches(token, folder_time, stop);
  for (const auto& [id, at] : entries.tombstones) {
    MeetingFacts facts;
    facts.step = Step::LocalDeletion;
    if (decide(facts).action != Action::Send) continue;
    SyncItem item{true, id, std::string(KIND_MEETING), Json(nullptr), at};
    std::string encoded = encode_push_item(item);
    if (!batches.add(std::move(item), std::move(encoded))) return;
  }
  const fs::path notes = config::notes_dir();
  const fs::path transcripts = config::transcripts_dir();
  for (const session::SharedRecord& listed : scan.to_look()) {
    const session::SessionRecord& record = *listed;
    const std::string& id = record.id;
    if (!session::is_plain_session_id(id)) continue;
    MeetingFacts facts;
    facts.step = Step::Push;
    facts.listed_done = record.state == session::SessionState::Done;
    facts.held = entry_if_any(entries.held, id);
    TooLargeToSend::Identity files;
    if (facts.listed_done && !facts.held && TooLargeToSend::known(id)) {
      // Taken before the files are read, so a change made while they are
      // read is looked at again.
      files = TooLargeToSend::identity(id);
      facts.known_too_large = TooLargeToSend::still(id, files, env.pull_bound);
    }
    bool seen_by_watch = true;
    facts.local_version = local_meeting_mtime_ms(notes, transcripts, id, &seen_by_watch);
    facts.exchanged = entry_if_any(entries.exchanged, id);
    facts.applying = entries.applying.contains(id);
    Decision decision = decide(facts);
    std::optional<SyncItem> item;
    std::string encoded;
    std::string unreadable;
    if (decision.action == Action::ReadParts) {
      if (files.empty()) files = TooLargeToSend::identity(id);
      // An edit after the read is newer than the version sent (see local_version).
      wait_for_file_times_after(facts.local_version);
      item = read_meeting_to_send(id, facts, unreadable);
      if (item) {
        encoded = encode_push_item(*item);
        facts.too_large = too_large_to_send(*item, encoded, env.pull_bound);
      }
      decision = decide(facts);
    }
    scan.looked(record, decision, facts.parts_read, seen_by_watch);
    if (decision.action == Action::Send) {
      if (!batches.add(std::move(*item), std::move(encoded))) return;
      TooLargeToSend::forget(id);
    } else if (decision.reason == Reason::TooLarge) {
      // Said at every run while it lasts.
      log_too_large(id, env.pull_bound);
      if (facts.too_large) TooLargeToSend::note(id, std::move(files), env.pull_bound);
    } else if (decision.reason == Reason::UnreadablePart) {
      // Said at every run until it reads again.
      logf(AREA, "push: reunião {} não enviada: {}", id, unreadable);
    }
  }
  scan.looked_at_all();
  const auto changed_here = [&] {
    if (folder_time != entries.folders_version) return folder_time > entries.folders_version;
    // The same time: changed when the file no longer holds the base.
    if (scan.folders_known_untouched()) return false;
    const auto local = session::folders_load_checked();
    const bool untouched =
        local && folders_untouched(folder_time, entries.folders_version, entries.folders_base, *local);
    scan.folders_looked(untouched);
    return local && !untouched;
  };
  if (changed_here()) {
    SyncItem item{false, std::string(FOLDERS_ITEM_ID), std::string(KIND_FOLDERS),
                  folders_to_sync_value(session::folders_list()),
                  std::max(folder_time, saturating_add(entries.folders_remote_at, 1))};
    std::string encoded = encode_push_item(item);
    if (!batches.add(std::move(item), std::move(encoded))) return;
  }
  batches.finish();
}

Status sync_push(std::string_view token, const PushBatch& batch, std::int64_t folders_mtime, std::stop_token stop) {
  // A folder list goes out only once it is saved as pending: should the run
  // end before the answer is recorded, the next pull can tell whether the
  // service took it. Not sent when that save fails.
  std::optional<std::size_t> folders_sent;
  for (std::size_t i = 0; i < batch.items.size(); ++i) {
    if (batch.items[i].kind == KIND_FOLDERS) folders_sent = i;
  }
  if (folders_sent) {
    const SyncItem& sent = batch.items[*folders_sent];
    auto folders = folders_from_value(sent.payload);
    if (!folders) return Err(folders.error());
    const bool saved = sync_state_rewrite([&](SyncState& state) {
      state.folders_pending = SyncState::PendingFolders{std::move(folders).value(), sent.updated_at, folders_mtime};
    });
    if (!saved) return Err(Error("a lista de pastas a enviar não pôde ser guardada no estado", ErrorKind::Io));
  }
  const std::vector<PushResult> results =
      TRY(request_push_encoded(token, push_body(batch.encoded), std::move(stop)));
  const std::size_t answered = std::min(results.size(), batch.items.size());
  // A folder list the service took becomes the base: the whole state is
  // saved for it. With the answer in hand the list is no longer pending,
  // whatever the answer says of it. Everything else is a few journalled steps.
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
  if (folders_sent) {
    (void)sync_state_rewrite([&](SyncState& state) {
      state.folders_pending.reset();
      if (!folders_taken) return;
      const SyncItem& sent = batch.items[*folders_taken];
      state.folders_version = folders_mtime;
      auto base = folders_from_value(sent.payload);
      state.folders_base = base ? std::optional(std::move(base).value()) : std::nullopt;
      state.folders_remote_at = sent.updated_at;
    });
  }
  return Ok();
}

}  // namespace orlavine::sync
