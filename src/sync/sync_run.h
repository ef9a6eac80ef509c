// One synchronisation run: check that sync.json belongs to the signed-in
// account, pull the service's changes page by page and apply them, then push
// what the service does not have yet and record its answers.
//
// Where each part lives: which side of a meeting wins is decided in
// sync_decision.h, from facts gathered by sync_facts.h; sync_apply.h carries
// out pulled items, sync_push.h sends what changed here, and sync_run.cpp
// keeps the page loop and the order in which files and sync.json reach the
// disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "platform/credential_store.h"
#include "platform/event_sink.h"
#include "session/session_manager.h"
#include "sync/protocol.h"
#include "sync/pull_reader.h"

namespace orlavine::sync {

// 50,000 items at full pages: a first synchronisation of a large library
// takes a few runs, and a service whose pages never end holds a run no longer.
inline constexpr int PULL_PAGES_PER_RUN = 100;

// What a run reaches of the running application.
struct SyncEnv {
  const config::Config& config;
  platform::CredentialStore& credentials;
  platform::EventSink& events;
  // The recording and the transcriptions and notes in progress; none in tests
  // that have no session manager.
  session::SharedSessionManager* sessions = nullptr;
  // What the items of one pull reply may keep in memory together.
  std::size_t pull_bound = PULL_REPLY_BOUND;
  // Pages one run pulls at most before it goes on to push.
  int pull_pages = PULL_PAGES_PER_RUN;
  // Where "now" comes from when the service's times are weighed against
  // this device's changes.
  const Clock& clock = SystemClock::instance();
};

// One run to its end. Reports nothing: a failure ends the run with at most one
// line on standard error ("[sync] pull: ..." or "[sync] push: ..."), and a
// token the service refuses ends it silently.
void sync_once(const SyncEnv& env, std::stop_token stop = {});

// The newest modification time (Unix ms) of the meeting's record, note,
// private notes, segment file and participants file; 0 when none can be read.
// `seen_by_watch`, when given, says whether a watch of the two folders sees
// every change of those files: none is a link, or has a second name (a hard
// link) elsewhere that a change could be made through.
std::int64_t local_meeting_mtime_ms(const std::filesystem::path& notes, const std::filesystem::path& transcripts,
                                    std::string_view id, bool* seen_by_watch = nullptr);
// The modification time (Unix ms) of folders.json; 0 when it is missing.
std::int64_t folders_mtime_ms();

// Called right after the user changed a meeting on this device (its title,
// transcript or private notes), as opposed to the program's own changes: an
// edit made after a deletion on another device keeps the meeting here, and
// it is sent again; and a version pulled while this device transcribes the
// meeting does not take the user's side over it. Noted once this device has
// synchronised (sync.json names an account).
void record_user_edit(std::string_view id);

// Called when a recording or transcription of the meeting here ended with
// its files written; `began` is the newest time of the meeting's files (Unix
// ms) when the work began. On a meeting a run left in part, the files
// written from then on are the newest change of it: the run that completes
// the meeting keeps them (when the service's copy is older) and takes only
// the other parts from that copy, then sends the meeting. Any other meeting
// needs nothing: its files are newer than what was exchanged, and go out.
void record_work_ended(std::string_view id, std::int64_t began);

// One push request's items: as sent (a meeting's payload dropped, the folder
// list kept) and their compact encodings.
struct PushBatch {
  std::vector<SyncItem> items;
  std::vector<std::string> encoded;
};

// Sends one push batch and, on a 2xx reply, applies its results to sync.json:
// a refusal moves the cursor back to just before the service's version, a
// meeting result records the sent time and ends the tombstone of a sent
// deletion, an accepted folder list becomes the folder base.
Status sync_push(std::string_view token, const PushBatch& batch, std::int64_t folders_mtime,
                 std::stop_token stop = {});

// "session:changed" with the id as a JSON string.
void emit_session_changed(platform::EventSink& events, std::string_view id);

}  // namespace orlavine::sync
