#include "sync/sync_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.h"
#include "core/fs.h"
#include "core/json_read.h"
#include "core/log.h"
#include "fakes/fake_service.h"
#include "fakes/fake_sync.h"
#include "platform/fake/fake_credential_store.h"
#include "session/deletion.h"
#include "session/files.h"
#include "session/folders.h"
#include "session/participants.h"
#include "session/store.h"
#include "session/transcript.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/thread_state.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"
#include "sync/write_steps.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

// ---- One device against the fake service ----------------------------------

TEST_F(SyncRunTest, FourHundredFiftyChangedMeetingsGoOutAsTwoHundredTwoHundredAndFifty) {
  Device a("a@x");
  a.use();
  std::vector<std::string> ids;
  for (int i = 0; i < 450; ++i) {
    ids.push_back(fmt::format("20240101-{:06}-000", i));
    write_record_quickly(done_record(ids.back(), "R"));
  }
  a.sync();
  const auto sent = pushes(service);
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::string> in_order;
  std::vector<std::size_t> sizes;
  for (const auto& request : sent) {
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + TOKEN);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const auto batch = pushed_ids(request);
    sizes.push_back(batch.size());
    in_order.insert(in_order.end(), batch.begin(), batch.end());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
  EXPECT_EQ(in_order, std::vector<std::string>(ids.rbegin(), ids.rend()));  // newest first
  EXPECT_EQ(sync_state_load().meetings.size(), 450u);
  // Nothing changed since: the next run sends nothing.
  a.sync();
  EXPECT_EQ(pushes(service).size(), 3u);
}

TEST_F(SyncRunTest, ARefusalMovesTheCursorBackSoTheServicesVersionIsPulledAndApplied) {
  Device a("a@x");
  a.use();
  record_meeting("m1", "Local");
  SyncState state;
  state.account = "a@x";
  state.cursor = 100;
  ASSERT_TRUE(sync_state_save(state).ok());
  orlavine::testing::ScriptedReply refused;
  refused.body = R"({"items": [{"id": "m1", "kind": "meeting", "accepted": false, "seq": 42}]})";
  service.script("POST", "/v1/sync/push", {refused});
  orlavine::testing::ScriptedReply page;
  page.body = R"({"items": [], "next": 100, "more": false})";
  service.script("GET", "/v1/sync/pull", {page});
  a.sync();
  state = sync_state_load();
  EXPECT_EQ(state.cursor, 41);
  EXPECT_EQ(state.meetings.at("m1"), local_meeting_mtime_ms(config::notes_dir(), config::transcripts_dir(), "m1"));

  // The same against the store itself: it holds a newer version and refuses
  // the local one with that version's seq; the next run applies it.
  touch_later(session::record_path("m1").value());
  Json theirs = pulled_meeting("m1", "Deles");
  theirs["note_md"] = "deles";
  theirs["segments"] = Json::array();
  const std::int64_t seq = store.put("meeting", "m1", now_ms() + 60'000, false, theirs);
  a.sync();  // pulls from 41, so the newer version comes only with the refusal
  EXPECT_EQ(sync_state_load().cursor, seq - 1);
  EXPECT_EQ(session::load_session_record("m1")->title, "Local");
  a.sync();
  EXPECT_EQ(sync_state_load().cursor, seq);
  EXPECT_EQ(session::load_session_record("m1")->title, "Deles");
  EXPECT_EQ(read_file(session::note_path("m1").value()), "deles");
}

TEST_F(SyncRunTest, AFiveHundredOnTheSecondBatchKeepsTheFirstAndThePushResumesNextRun) {
  Device a("a@x");
  a.use();
  for (int i = 0; i < 201; ++i) {
    write_record_quickly(done_record(fmt::format("20240101-{:06}-000", i), "R"));
  }
  store.fail_request(3, 500);  // the pull, the first batch, then this
  LogCapture log;
  a.sync();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[sync] push: HTTP 500 Internal Server Error"}));
  EXPECT_EQ(sync_state_load().meetings.size(), 200u);
  a.sync();
  const auto sent = pushes(service);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(pushed_ids(sent[2]), (std::vector<std::string>{"20240101-000000-000"}));
  EXPECT_EQ(sync_state_load().meetings.size(), 201u);
}

TEST_F(SyncRunTest, ARefusedTokenEndsTheRunSilentlyAndAMissingOneSendsNothing) {
  Device a("a@x", "revoked");
  a.use();
  record_meeting("m1", "R");
  LogCapture log;
  a.sync();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(service.request_count(), 1u);  // the pull only

  Device b("b@x");
  (void)b.credentials.remove(config::ACCOUNT_CREDENTIAL);
  b.sync();
  EXPECT_EQ(service.request_count(), 1u);
  EXPECT_FALSE(fs::exists(config::sync_state_path()));
}

TEST_F(SyncRunTest, APullFailureIsOneLineAndSkipsThePush) {
  struct Case {
    int status;
    std::string body;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {503, "{}", {"[sync] pull: HTTP 503 Service Unavailable"}},
      {404, "{}", {"[sync] pull: HTTP 404 Not Found"}},
      {401, "{}", {}},
  };
  for (const Case& c : cases) {
    Device a("a@x");
    a.use();
    record_meeting("m1", "R");
    orlavine::testing::ScriptedReply reply;
    reply.status = c.status;
    reply.body = c.body;
    service.script("GET", "/v1/sync/pull", {reply});
    LogCapture log;
    a.sync();
    EXPECT_EQ(log.lines(), c.lines) << c.status;
  }
  // A 2xx reply that is not JSON fails with the decoding error.
  Device a("a@x");
  a.use();
  orlavine::testing::ScriptedReply html;
  html.body = "<html></html>";
  html.content_type = "text/html";
  service.script("GET", "/v1/sync/pull", {html});
  LogCapture log;
  a.sync();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("[sync] pull: error decoding response body: ")) << log.lines()[0];
  EXPECT_TRUE(pushes(service).empty());
}

TEST_F(SyncRunTest, ItemsLeftWithoutAnAnswerArePushedAgain) {
  Device a("a@x");
  a.use();
  for (const char* id : {"m1", "m2", "m3"}) record_meeting(id, "R");
  store.limit_push_results(2);
  a.sync();
  EXPECT_EQ(sync_state_load().meetings.size(), 2u);
  EXPECT_FALSE(sync_state_load().meetings.contains("m1"));  // the last one sent: newest id first
  store.limit_push_results(std::nullopt);
  a.sync();
  const auto sent = pushes(service);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(pushed_ids(sent[1]), (std::vector<std::string>{"m1"}));
}

TEST_F(SyncRunTest, ACursorThatDoesNotAdvanceEndsThePullWithALine) {
  Device a("a@x");
  a.use();
  change_sync_state([](SyncState& state) {
    state.account = "a@x";
    state.meetings["m1"] = 1;
  });
  store.put("meeting", "m1", 5, true, nullptr);
  store.set_stuck_next(true);
  LogCapture log;
  a.sync();
  std::size_t pulls = 0;
  for (const auto& request : service.requests()) pulls += request.path == "/v1/sync/pull";
  EXPECT_EQ(pulls, 1u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("[sync] pull: o cursor não avançou além de 0")) << log.lines()[0];
}

TEST_F(SyncRunTest, AnotherAccountStartsFromTheDefaultState) {
  Device a("new@x");
  a.use();
  SyncState state;
  state.account = "old@x";
  state.cursor = 9;
  state.tombstones = {{"m", 1}};
  ASSERT_TRUE(sync_state_save(state).ok());
  orlavine::testing::ScriptedReply page;
  page.body = R"({"items": [], "next": 0})";
  service.script("GET", "/v1/sync/pull", {page});
  a.sync();
  const auto requests = service.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].query.at("since"), "0");
  EXPECT_EQ(requests[0].query.at("limit"), "500");
  // Everything of the other account's is gone but the deletion the user made
  // here and no service took yet: it goes to this account's service.
  SyncState fresh;
  fresh.account = "new@x";
  fresh.meetings = {{"m", 1}};
  EXPECT_EQ(sync_state_to_json(sync_state_load()), sync_state_to_json(fresh));
  const auto stored = store.get("meeting", "m");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->deleted);
}

TEST_F(SyncRunTest, PulledItemsAreAnnouncedPerPageWithOneFoldersUpdate) {
  Device a("a@x");
  a.use();
  const Json payload =
      Json::parse(R"({"record": {"id": "m1", "title": "T", "state": "done", "started_at": 1}, "participants": null})");
  store.put("meeting", "m1", 1, false, payload);
  store.put("meeting", "m2", 1, false,
            Json::parse(R"({"record": {"id": "m2", "title": "", "state": "done", "started_at": 1}})"));
  // A deletion applies to a meeting this device has exchanged.
  change_sync_state([](SyncState& state) {
    state.account = "a@x";
    state.meetings["m3"] = 1;
  });
  store.put("meeting", "m3", 1, true, nullptr);
  store.put("folders", "all", 1, false, Json::parse(R"([{"id": "f", "title": "F", "created_at": 1}])"));
  a.sync();
  std::vector<std::string> names;
  for (const auto& [name, p] : a.events.events()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"session:changed", "session:changed", "session:changed",
                                             "folders:update"}));
  EXPECT_EQ(a.changed_ids(), (std::vector<std::string>{"m1", "m2", "m3"}));
  // Written as received, keys in order, and the missing parts as the rules say.
  EXPECT_EQ(read_file(session::record_path("m1").value()),
            "{\n  \"id\": \"m1\",\n  \"started_at\": 1,\n  \"state\": \"done\",\n  \"title\": \"T\"\n}");
  EXPECT_FALSE(fs::exists(session::note_path("m1").value()));
  EXPECT_EQ(read_file(session::transcript_json_path("m2").value()), "[]");
  EXPECT_EQ(sync_state_load().cursor, store.last_seq());
}

// The meetings of a page are written a group at a time, but what follows a
// meeting in the page still comes after it: a deletion, or a newer version
// of the same meeting.
TEST_F(SyncRunTest, WhatFollowsAMeetingInThePageIsAppliedAfterIt) {
  Device a("a@x");
  a.use();
  orlavine::testing::ScriptedReply page;
  page.body = R"({"items":[)" + pulled_item("m1", 1, pulled_meeting("m1", "Um")) + "," +
              pulled_item("m2", 1, pulled_meeting("m2", "Dois")) + "," + pulled_item("m1", 2, nullptr) + "," + pulled_item("m2", 3, pulled_meeting("m2", "Dois, de novo")) +
              "," + pulled_item("m3", 1, pulled_meeting("m3", "Três")) + R"(],"more":false,"next":5})";
  service.script("GET", "/v1/sync/pull", {page});
  a.sync();
  EXPECT_FALSE(session::load_session_record("m1"));
  EXPECT_EQ(session::load_session_record("m2")->title, "Dois, de novo");
  EXPECT_EQ(session::load_session_record("m3")->title, "Três");
  const SyncState state = sync_state_load();
  EXPECT_FALSE(state.meetings.contains("m1"));
  EXPECT_EQ(state.versions.at("m2"), 3);
  EXPECT_TRUE(state.applying.empty());
  EXPECT_EQ(state.cursor, 5);
  EXPECT_EQ(a.changed_ids(), (std::vector<std::string>{"m1", "m2", "m1", "m2", "m3"}));
}

// A full group is written while the page goes on being read; a deletion
// that follows a meeting in the page waits until the meeting is written,
// whether its group was handed over before (m03: the group of 16 began to be
// written when m16 came) or by the deletion itself (m16). The writing is held
// at the deleted meeting's record for as long as 300 ms, or until something
// else is written meanwhile: the bound is only how long the test gives a run
// that did not wait to show it, so a loaded machine can only hide that fault,
// never fail a run that waits.
TEST_F(SyncRunTest, ADeletionAfterAMeetingBeingWrittenWaitsForIt) {
  std::vector<std::string> ids;
  for (int n = 0; n < 17; ++n) ids.push_back(fmt::format("m{:02}", n));
  for (const std::string& deleted : {ids[3], ids[16]}) {
    SCOPED_TRACE(deleted);
    Device a("a@x");
    a.use();
    std::string items;
    for (const std::string& id : ids) items += pulled_item(id, 1, pulled_meeting(id, "R")) + ",";
    orlavine::testing::ScriptedReply page;
    page.body = R"({"items":[)" + items + pulled_item(deleted, 2, nullptr) + R"(],"more":false,"next":18})";
    service.script("GET", "/v1/sync/pull", {page});

    const fs::path held_at = session::record_path(deleted).value();
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::thread::id> holding;
    bool held = false;
    std::vector<fs::path> written_while_held;
    {
      WriteSteps steps([&](const fs::path& target, std::size_t) {
        std::unique_lock lock(mutex);
        if (holding && *holding != std::this_thread::get_id()) {
          written_while_held.push_back(target);
          wake.notify_all();
          return;
        }
        if (held || target != held_at) return;
        held = true;
        holding = std::this_thread::get_id();
        wake.wait_for(lock, std::chrono::milliseconds(300), [&] { return !written_while_held.empty(); });
        holding.reset();
      });
      a.sync();
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(written_while_held, std::vector<fs::path>{});
    EXPECT_FALSE(session::load_session_record(deleted));
    for (const std::string& id : ids) {
      if (id == deleted) continue;
      const auto record = session::load_session_record(id);
      ASSERT_TRUE(record) << id;
      EXPECT_EQ(record->title, "R") << id;
    }
    const SyncState state = sync_state_load();
    EXPECT_FALSE(state.meetings.contains(deleted));
    EXPECT_TRUE(state.applying.empty());
    EXPECT_EQ(state.cursor, 18);
    std::vector<std::string> announced = ids;
    announced.push_back(deleted);
    EXPECT_EQ(a.changed_ids(), announced);
  }
}

// Several groups of a page are written at once, and one written later may
// end first: the first group is held at its first record until the last
// meeting of the third group is written. What the page announces, and a
// deletion of a meeting in the held group, still come in the page's order.
// The hold waits for that write, bounded only so a run that wrote the groups
// one after another ends.
TEST_F(SyncRunTest, GroupsWrittenAtOnceKeepThePagesOrder) {
  Device a("a@x");
  a.use();
  std::vector<std::string> ids;
  for (int n = 0; n < 64; ++n) ids.push_back(fmt::format("m{:02}", n));
  std::string items;
  for (const std::string& id : ids) items += pulled_item(id, 1, pulled_meeting(id, "R")) + ",";
  orlavine::testing::ScriptedReply page;
  page.body = R"({"items":[)" + items + pulled_item("m05", 2, nullptr) + R"(],"more":false,"next":65})";
  service.script("GET", "/v1/sync/pull", {page});

  const fs::path held_at = session::record_path("m00").value();
  const fs::path waited_for = session::record_path("m47").value();
  std::set<fs::path> other_records;
  for (const std::string& id : ids) other_records.insert(session::record_path(id).value());
  other_records.erase(held_at);
  std::mutex mutex;
  std::condition_variable wake;
  bool held = false;
  bool let_go = false;
  bool gave_up = false;
  bool overtaken = false;
  {
    WriteSteps steps([&](const fs::path& target, std::size_t) {
      std::unique_lock lock(mutex);
      // The first group's thread may start late on a busy machine: the
      // other meetings wait until m00 is being written, so m47 can only
      // overtake it, never come before it.
      // One wait that runs out is enough: a run that never writes m00 first
      // fails at once after it rather than waiting as long for every record.
      if (other_records.contains(target) && !gave_up) {
        gave_up = !wake.wait_for(lock, std::chrono::seconds(30), [&] { return held; });
      }
      if (target == waited_for) {
        // Each write is two steps (the file, then its rename): either will do.
        overtaken = overtaken || (held && !let_go);
        wake.notify_all();
      }
      if (held || target != held_at) return;
      held = true;
      wake.notify_all();
      wake.wait_for(lock, std::chrono::seconds(30), [&] { return overtaken; });
      let_go = true;
    });
    a.sync();
  }
  ASSERT_TRUE(held);
  EXPECT_TRUE(overtaken);
  EXPECT_FALSE(session::load_session_record("m05"));
  for (const std::string& id : ids) {
    if (id != "m05") {
      EXPECT_TRUE(session::load_session_record(id)) << id;
    }
  }
  const SyncState state = sync_state_load();
  EXPECT_FALSE(state.meetings.contains("m05"));
  EXPECT_EQ(state.meetings.size(), 63u);
  EXPECT_TRUE(state.applying.empty());
  EXPECT_EQ(state.cursor, 65);
  std::vector<std::string> announced = ids;
  announced.push_back("m05");
  EXPECT_EQ(a.changed_ids(), announced);
}

TEST_F(SyncRunTest, LocalWorkAndNewerLocalEditsKeepPulledChangesAway) {
  Device a("a@x");
  a.use();
  record_meeting("busy", "Local");
  ASSERT_TRUE(session::update_session_record("busy", [](SessionRecord& r) {
                r.state = SessionState::Processing;
                return Ok();
              }).ok());
  record_meeting("edited", "Local");
  store.put("meeting", "busy", now_ms() + 60'000, false, pulled_meeting("busy", "Deles"));
  // Older than the local files, which the service never saw.
  store.put("meeting", "edited", 1, false, pulled_meeting("edited", "Deles"));
  const std::int64_t pulled_to = store.last_seq();
  a.sync();
  EXPECT_EQ(session::load_session_record("busy")->title, "Local");
  EXPECT_EQ(session::load_session_record("edited")->title, "Local");
  EXPECT_EQ(sync_state_load().cursor, pulled_to);  // the cursor moved past both
  // The edited meeting went up in the push and now wins on the service.
  EXPECT_EQ(store.get("meeting", "edited")->payload["record"]["title"], "Local");
}

// ---- Ids from outside -------------------------------------------------------

TEST_F(SyncRunTest, PulledIdsThatAreNotPlainOrDoNotMatchTheirRecordWriteNothing) {
  Device a("a@x");
  a.use();
  record_meeting("X", "Minha");
  const auto record = [](const std::string& id) {
    return Json{{"record", {{"id", id}, {"title", "plantado"}}}, {"note_md", "plantado"},
                {"private_notes", "plantado"}, {"segments", Json::array()}, {"participants", nullptr}};
  };
  for (const std::string id : {"../../x", "X.private", "X.participants", "..", "a/b", "", "c:x"}) {
    store.put("meeting", id, now_ms() + 60'000, false, record(id));
  }
  for (const std::string id : {"../../notes/X", "X.private", "..", "."}) {
    store.put("meeting", id, now_ms() + 60'000, true, nullptr);
  }
  // A plain item id whose record names another file.
  store.put("meeting", "m1", now_ms() + 60'000, false, record("../../x"));
  store.put("meeting", "m2", now_ms() + 60'000, false, record("X"));
  store.put("meeting", "m3", now_ms() + 60'000, false, Json{{"record", 5}});
  const std::int64_t pulled_to = store.last_seq();

  auto before = tree(a.home.path());
  before.erase(".orlavine/sync.json");
  before.erase(".orlavine/sync.json.bak");
  a.sync();
  auto after = tree(a.home.path());
  ASSERT_TRUE(after.contains(".orlavine/sync.json"));
  after.erase(".orlavine/sync.json");
  after.erase(".orlavine/sync.json.bak");
  // The local meeting went up in the push, so only sync.json changed.
  EXPECT_EQ(after, before);
  EXPECT_TRUE(a.changed_ids().empty());
  EXPECT_EQ(sync_state_load().cursor, pulled_to);
}

TEST_F(SyncRunTest, APulledRecordThatDoesNotReadAsARecordIsNotWritten) {
  Device a("a@x");
  a.use();
  const std::vector<Json> records = {
      Json::parse(R"({"id": "m1", "title": "T", "state": "done"})"),                   // no started_at
      Json::parse(R"({"id": "m1", "title": "T", "state": "lost", "started_at": 1})"),  // no such state
      Json::parse(R"({"id": "m1", "title": 5, "state": "done", "started_at": 1})"),    // a wrong type
      Json::parse(R"({"id": "m1", "title": "T", "state": "done", "started_at": "ontem"})"),
      Json::parse(R"(["m1"])"),
  };
  for (const Json& record : records) {
    store.put("meeting", "m1", now_ms() + 60'000, false, Json{{"record", record}, {"note_md", "plantado"}});
    LogCapture log;
    a.sync();
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[sync] pull: reunião m1 ignorada: o registro recebido não se lê como registro desta reunião"}))
        << record.dump();
    EXPECT_FALSE(fs::exists(config::notes_dir() / "m1.json")) << record.dump();
    EXPECT_FALSE(fs::exists(config::notes_dir() / "m1.md")) << record.dump();
    EXPECT_FALSE(sync_state_load().meetings.contains("m1")) << record.dump();
    EXPECT_EQ(sync_state_load().cursor, store.last_seq());
  }
  // The same meeting with a record that reads is written and counted as exchanged.
  store.put("meeting", "m1", now_ms() + 60'000, false, pulled_meeting("m1", "Lido"));
  a.sync();
  EXPECT_EQ(session::load_session_record("m1")->title, "Lido");
  EXPECT_TRUE(sync_state_load().meetings.contains("m1"));
  EXPECT_EQ(a.changed_ids(), std::vector<std::string>{"m1"});
}

TEST_F(SyncRunTest, ServiceNumbersAtTheEndsOfTheRangeSaturate) {
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  Device a("a@x");
  a.use();
  record_meeting("m1", "Local");
  ASSERT_TRUE(session::folders_save({session::Folder{"fld-1", "Projeto", "", 1.0, {"m1"}}}).ok());
  change_sync_state([](SyncState& state) {
    state.account = "a@x";
    state.cursor = 100;
    state.folders_remote_at = MAX;
  });
  orlavine::testing::ScriptedReply page;
  page.body = R"({"items": [], "next": 100, "more": false})";
  service.script("GET", "/v1/sync/pull", {page});
  orlavine::testing::ScriptedReply refused;
  refused.body = fmt::format(R"({{"items": [{{"id": "m1", "kind": "meeting", "accepted": false, "seq": {}}},)"
                             R"( {{"id": "all", "kind": "folders", "accepted": false, "seq": {}}}]}})",
                             MIN, MIN);
  service.script("POST", "/v1/sync/push", {refused});
  a.sync();
  // Refused at the lowest seq there is: the cursor goes back to the start, not
  // round to the top.
  EXPECT_EQ(sync_state_load().cursor, 0);
  // The folder list is sent as newer than the service's, as far as there is room.
  const auto sent = pushes(service);
  ASSERT_EQ(sent.size(), 1u);
  const Json body = Json::parse(sent[0].body);
  ASSERT_EQ(body["items"].size(), 2u);
  EXPECT_EQ(body["items"][1]["kind"], "folders");
  EXPECT_EQ(body["items"][1]["updated_at"].get<std::int64_t>(), MAX);
}

TEST_F(SyncRunTest, RecordsWhoseIdDoesNotNameTheirFileAreNotPushed) {
  Device a("a@x");
  a.use();
  record_meeting("m1", "Certo");
  write_file(config::notes_dir() / "m2.json", session::session_record_to_json(done_record("m3", "Outro nome")));
  write_file(config::notes_dir() / "evil.json", session::session_record_to_json(done_record("../../x", "Fora")));
  write_file(config::notes_dir() / "p.json", session::session_record_to_json(done_record("m1.private", "Ponto")));
  a.sync();
  const auto sent = pushes(service);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(pushed_ids(sent[0]), (std::vector<std::string>{"m1"}));
}

// ---- Deletions and tombstones ------------------------------------------------

TEST_F(SyncRunTest, OnlyTheTombstonesThatWereSentAreDropped) {
  Device a("a@x");
  a.use();
  record_meeting("m1", "R");
  record_deletion("gone", 10);
  // While the push is out, the user deletes the meeting it carries.
  const std::int64_t deleted_at = now_ms() + 1000;
  store.before_next_push([&] { record_deletion("m1", deleted_at); });
  a.sync();
  const SyncState state = sync_state_load();
  EXPECT_EQ(state.tombstones, (IdMap{{"m1", deleted_at}}));
  // The next run sends the new deletion.
  a.sync();
  EXPECT_TRUE(store.get("meeting", "m1")->deleted);
  EXPECT_TRUE(sync_state_load().tombstones.empty());
}

TEST_F(SyncRunTest, ADeletionOfAMeetingThisDeviceNeverExchangedIsSkipped) {
  Device a("a@x");
  a.use();
  const std::string id = "20240102-093000-123";
  record_meeting(id, "Só minha");
  for (const char* channel : {"mic", "system"}) {
    write_file(session::recording_path(id, channel, ".wav").value(), "RIFF");
  }
  ASSERT_TRUE(session::folders_save({session::Folder{"fld-1", "Projeto", "", 1.0, {id}}}).ok());
  orlavine::testing::ScriptedReply page;
  page.body =
      fmt::format(R"({{"items": [{{"kind": "meeting", "id": "{}", "deleted": true, "updated_at": 9000000000000000}}],)"
                  R"( "next": 7, "more": false}})",
                  id);
  service.script("GET", "/v1/sync/pull", {page});
  // The push that follows changes nothing here.
  orlavine::testing::ScriptedReply no_results;
  no_results.body = R"({"items": []})";
  service.script("POST", "/v1/sync/push", {no_results});
  auto before = tree(a.home.path());
  LogCapture log;
  a.sync();
  auto after = tree(a.home.path());
  for (const char* state_file : {".orlavine/sync.json", ".orlavine/sync.json.bak"}) {
    before.erase(state_file);
    after.erase(state_file);
  }
  EXPECT_EQ(after, before);
  EXPECT_TRUE(after.contains(".orlavine/recordings/" + id + "_mic.wav"));
  EXPECT_TRUE(a.changed_ids().empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[sync] pull: exclusão de " + id +
                                                  " ignorada: esta reunião nunca foi sincronizada neste dispositivo"});
  EXPECT_EQ(sync_state_load().cursor, 7);
}

TEST_F(SyncRunTest, ADeletionDuringAHeldRecordSaveStaysDeleted) {
  Device a("a@x");
  a.use();
  const std::string id = "20240101-100000-000";
  record_meeting(id, "R");
  std::promise<void> inside;
  std::promise<void> finish;
  // The worker's save: read, change and write the record under its lock.
  std::thread worker([&] {
    a.use();
    (void)session::update_session_record(id, [&](SessionRecord& record) {
      inside.set_value();
      finish.get_future().wait();
      record.state = SessionState::Done;
      return Ok();
    });
  });
  inside.get_future().wait();
  // What the delete command does, while the save is held.
  std::atomic<pid_t> deleting = 0;
  std::atomic<bool> deleted = false;
  std::thread deleter([&] {
    deleting = orlavine::testing::current_thread_id();
    record_deletion(id, now_ms());
    session::delete_session_files(id);
    deleted = true;
  });
  // The deletion waits for the save (before the fix it went ahead at once): the save is let go
  // once the deletion waits for it, or is done.
  ASSERT_TRUE(orlavine::testing::eventually([&] { return deleted || orlavine::testing::blocked_on_futex(deleting); }));
  finish.set_value();
  worker.join();
  deleter.join();
  EXPECT_FALSE(fs::exists(session::record_path(id).value()));
  EXPECT_FALSE(fs::exists(session::transcript_json_path(id).value()));
  EXPECT_FALSE(fs::exists(session::transcript_text_path(id).value()));
  EXPECT_TRUE(sync_state_load().tombstones.contains(id));
  // And a save that comes after the deletion finds nothing to update.
  auto late = session::update_session_record(id, [](SessionRecord&) { return Ok(); });
  EXPECT_FALSE(late.ok());
  EXPECT_FALSE(fs::exists(session::record_path(id).value()));
}

// ---- Two devices, one account -------------------------------------------------

class TwoDevicesTest : public SyncRunTest {
 protected:
  // A meeting recorded on A and known to B, deleted on A while B transcribes
  // it again, and then B's run, which holds the deletion back.
  void delete_on_a_while_b_transcribes(const std::string& id) {
    a.use();
    record_meeting(id, "R");
    a.sync();
    b.sync();
    {
      auto manager = session::lock_session_manager(*b.sessions.manager);
      manager->transcribing.insert(id);
    }
    ASSERT_TRUE(session::update_session_record(id, [](SessionRecord& r) {
                  r.state = SessionState::Processing;
                  return Ok();
                }).ok());
    a.use();
    record_deletion(id, now_ms() + 1000);
    session::delete_session_files(id);
    a.sync();
    ASSERT_TRUE(store.get("meeting", id)->deleted);
    b.sync();
  }

  Device a{"a@x"};
  Device b{"a@x"};
};

TEST_F(TwoDevicesTest, AMeetingRecordedOnAAppearsOnBWithEveryPart) {
  const std::string id = "20240102-093000-123";
  a.use();
  record_meeting(id, "Planejamento");
  a.sync();
  b.sync();
  auto record = session::load_session_record(id);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(*record, done_record(id, "Planejamento"));
  EXPECT_EQ(read_file(session::note_path(id).value()), "# Nota\n");
  EXPECT_EQ(read_file(session::private_notes_path(id).value()), "só minhas");
  EXPECT_EQ(session::load_segments(id), (std::vector<session::Segment>{{0.0, 1.5, "Você", "voce", "Olá"}}));
  EXPECT_TRUE(fs::exists(session::transcript_text_path(id).value()));
  EXPECT_EQ(session::load_participants(id), (session::Participants{{"Ana"}, {{"Ana", 0.0, 1.0}}}));
  EXPECT_EQ(b.changed_ids(), std::vector<std::string>{id});
  // B has nothing of its own to send back.
  b.sync();
  EXPECT_EQ(pushes(service).size(), 1u);
}

TEST_F(TwoDevicesTest, AMeetingDoneWithFailedPiecesIsPushedAndArrivesNamingThem) {
  const std::string id = "20240102-094500-123";
  a.use();
  record_meeting(id, "Parcial");
  ASSERT_TRUE(session::update_session_record(id, [](SessionRecord& r) {
                r.failed_pieces = session::FailedPieces{40, {{"outros", 600.0, 630.5, "orlavine API"}}};
                return Ok();
              }).ok());
  a.sync();
  const auto sent = pushes(service);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(pushed_ids(sent[0]), std::vector<std::string>{id});
  b.sync();
  auto record = session::load_session_record(id);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->state, SessionState::Done);
  ASSERT_TRUE(record->failed_pieces);
  EXPECT_EQ(*record->failed_pieces, (session::FailedPieces{40, {{"outros", 600.0, 630.5, "orlavine API"}}}));
}

TEST_F(TwoDevicesTest, ATitleEditedOnBReachesA) {
  const std::string id = "20240102-093000-123";
  a.use();
  record_meeting(id, "Antes");
  a.sync();
  b.sync();
  ASSERT_TRUE(session::set_session_title(id, "Depois").ok());
  touch_later(session::record_path(id).value());
  b.sync();
  a.sync();
  EXPECT_EQ(session::load_session_record(id)->title, "Depois");
  EXPECT_EQ(read_file(session::note_path(id).value()), "# Nota\n");
  // In step on both sides now: no more pushes.
  const auto sent = pushes(service).size();
  a.sync();
  b.sync();
  EXPECT_EQ(pushes(service).size(), sent);
}

TEST_F(TwoDevicesTest, ADeletionOnAWaitsOnBWhileBTranscribesAndGoesAtTheNextRunAfter) {
  const std::string id = "20240102-093000-123";
  ASSERT_NO_FATAL_FAILURE(delete_on_a_while_b_transcribes(id));
  EXPECT_TRUE(fs::exists(session::record_path(id).value()));
  EXPECT_TRUE(b.changed_ids().size() == 1u);  // only the first pull's
  // The transcription ends here.
  ASSERT_TRUE(session::update_session_record(id, [](SessionRecord& r) {
                r.state = SessionState::Done;
                return Ok();
              }).ok());
  ASSERT_TRUE(session::write_transcript(id, {{0.0, 2.0, "Você", "voce", "Novo"}}).ok());
  {
    auto manager = session::lock_session_manager(*b.sessions.manager);
    manager->transcribing.erase(id);
  }
  b.sync();
  for (const fs::path& path : {session::record_path(id).value(), session::transcript_json_path(id).value(),
                               session::note_path(id).value(), session::private_notes_path(id).value()}) {
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  EXPECT_EQ(b.changed_ids(), (std::vector<std::string>{id, id}));
  EXPECT_TRUE(store.get("meeting", id)->deleted);  // B did not bring it back
  a.sync();
  a.use();
  EXPECT_FALSE(fs::exists(session::record_path(id).value()));
}

TEST_F(TwoDevicesTest, ADeletionHeldOnBSurvivesARestartAndTheMeetingIsNeverPushedBack) {
  const std::string id = "20240102-093000-123";
  ASSERT_NO_FATAL_FAILURE(delete_on_a_while_b_transcribes(id));
  EXPECT_TRUE(fs::exists(session::record_path(id).value()));
  EXPECT_TRUE(sync_state_load().held.contains(id));

  // B quits before the transcription ends; at the next start the meeting is
  // finished and then summarised, which writes its files anew.
  b.sessions = session::create_session_manager();
  ASSERT_TRUE(session::update_session_record(id, [](SessionRecord& r) {
                r.state = SessionState::Done;
                return Ok();
              }).ok());
  {
    auto manager = session::lock_session_manager(*b.sessions.manager);
    manager->summarizing.insert(id);
  }
  ASSERT_TRUE(write_atomic(session::note_path(id).value(), "# Nota nova\n").ok());
  touch_later(session::note_path(id).value());
  const std::size_t pushes_before = pushes(service).size();
  b.sync();  // still summarising: neither deleted nor pushed
  EXPECT_TRUE(fs::exists(session::record_path(id).value()));
  EXPECT_EQ(pushes(service).size(), pushes_before);
  EXPECT_TRUE(store.get("meeting", id)->deleted);

  {
    auto manager = session::lock_session_manager(*b.sessions.manager);
    manager->summarizing.erase(id);
  }
  b.sync();
  for (const fs::path& path : {session::record_path(id).value(), session::transcript_json_path(id).value(),
                               session::note_path(id).value(), session::private_notes_path(id).value()}) {
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  const SyncState state = sync_state_load();
  EXPECT_FALSE(state.held.contains(id));
  EXPECT_FALSE(state.meetings.contains(id));
  EXPECT_EQ(pushes(service).size(), pushes_before);
  EXPECT_TRUE(store.get("meeting", id)->deleted);
  a.sync();
  a.use();
  EXPECT_FALSE(fs::exists(session::record_path(id).value()));
}

// A folder renamed on one device while the other adds a member: both changes
// reach both sides. File times are coarse: a change written soon after the
// list was last exchanged can keep the file's time, and is still sent, and
// still kept when the service's list comes in.
class FolderChangeTimes : public TwoDevicesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderChangeTimes, ARenameOnAWhileBAddsAMemberKeepsBothChangesOnBothSides) {
  const bool keeps_the_time = GetParam();
  a.use();
  record_meeting("m1", "R");
  record_meeting("m2", "R");
  ASSERT_TRUE(session::folders_save({session::Folder{"fld-1", "Projeto", "", 1.0, {"m1"}}}).ok());
  a.sync();
  b.sync();
  ASSERT_EQ(session::folders_list().size(), 1u);

  const auto change = [&](const auto& made) {
    const auto at = fs::last_write_time(config::folders_path());
    ASSERT_TRUE(made());
    if (keeps_the_time) {
      fs::last_write_time(config::folders_path(), at);
    } else {
      touch_later(config::folders_path());
    }
  };
  a.use();
  change([] { return session::folders_update("fld-1", std::string("Projeto X"), std::nullopt).ok(); });
  b.use();
  change([] { return session::folders_add_session("fld-1", "m2").ok(); });

  a.sync();
  b.sync();
  a.sync();
  for (Device* device : {&a, &b}) {
    device->use();
    const auto folders = session::folders_list();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].title, "Projeto X");
    EXPECT_EQ(folders[0].session_ids, (std::vector<std::string>{"m1", "m2"}));
  }
}

INSTANTIATE_TEST_SUITE_P(TwoDevices, FolderChangeTimes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "KeepingTheFilesTime" : "AtALaterTime"; });

}  // namespace
}  // namespace orlavine::sync
