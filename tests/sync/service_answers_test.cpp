// What the service says is believed only as far as it concerns what was
// sent, and no pulled item replaces a different meeting of this device.
#include <gtest/gtest.h>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/log.h"
#include "session/deletion.h"
#include "session/folders.h"
#include "session/ids.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"
#include "sync/write_steps.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;
using orlavine::testing::ScriptedReply;

ScriptedReply reply_with(std::string body) {
  ScriptedReply reply;
  reply.body = std::move(body);
  return reply;
}

// A meeting of this device only: every file, the recordings and a folder.
void record_local_meeting(const std::string& id, const std::string& title, SessionState state) {
  SessionRecord record = done_record(id, title);
  record.state = state;
  ASSERT_TRUE(session::save_session_record(record).ok());
  ASSERT_TRUE(write_atomic(session::note_path(id).value(), "# Nota local\n").ok());
  ASSERT_TRUE(write_atomic(session::private_notes_path(id).value(), "privado").ok());
  ASSERT_TRUE(session::write_transcript(id, {{0.0, 1.5, "Você", "voce", "Só aqui"}}).ok());
  ASSERT_TRUE(session::write_participants(id, {{"Bia"}, {{"Bia", 0.0, 1.0}}}).ok());
  for (std::string_view channel : session::CHANNELS) {
    write_file(session::recording_path(id, channel, ".wav").value(), fmt::format("RIFF {} {}", id, channel));
    write_file(session::recording_path(id, channel, ".peaks").value(), "peaks");
  }
}

TEST_F(SyncRunTest, APushResultThatNamesAnotherItemChangesNothing) {
  // Sent in this order: the meeting m1, then the folder list.
  const std::string results[] = {
      // A meeting in error, never sent.
      R"([{"id": "e1", "kind": "meeting", "accepted": true, "seq": 5}])",
      R"([{"id": "m1", "kind": "folders", "accepted": true}, {"id": "all", "kind": "meeting", "accepted": true}])",
      R"([{"id": "all", "kind": "folders", "accepted": true}, {"id": "m1", "kind": "meeting", "accepted": true}])",
      R"([{"id": "m1", "accepted": false, "seq": 1}, {"id": "all", "accepted": false, "seq": 1}])",
      R"([{"kind": "meeting", "accepted": false, "seq": 1}, {"kind": "folders", "accepted": true}])",
  };
  for (const std::string& answer : results) {
    SCOPED_TRACE(answer);
    Device a("a@x");
    a.use();
    ASSERT_NO_FATAL_FAILURE(record_local_meeting("e1", "Falhou", SessionState::Error));
    ASSERT_NO_FATAL_FAILURE(record_meeting("m1", "Enviada"));
    ASSERT_TRUE(session::folders_save({session::Folder{"fld-1", "Projeto", "", 1.0, {"e1", "m1"}}}).ok());
    change_sync_state([](SyncState& state) {
      state.account = "a@x";
      state.cursor = 100;
    });
    const std::string state_before = read_file(config::sync_state_path());
    LogCapture log;
    service.script("GET", "/v1/sync/pull",
                   {reply_with(R"({"items": [], "next": 100})"),
                    // Then the service deletes both: neither was ever exchanged here.
                    reply_with(R"({"items": [{"kind": "meeting", "id": "e1", "deleted": true, "updated_at": 9e15},)"
                               R"( {"kind": "meeting", "id": "m1", "deleted": true, "updated_at": 9e15}],)"
                               R"( "next": 100})")});
    service.script("POST", "/v1/sync/push", {reply_with(R"({"items": )" + answer + "}")});
    a.sync();
    ASSERT_EQ(pushed_ids(pushes(service).back()), (std::vector<std::string>{"m1", "all"}));
    EXPECT_EQ(read_file(config::sync_state_path()), state_before);

    auto files_before = tree(a.home.path());
    files_before.erase(".orlavine/sync.json");
    a.sync();
    auto files_after = tree(a.home.path());
    files_after.erase(".orlavine/sync.json");
    EXPECT_EQ(files_after, files_before);
    config::set_profile_dir_override(std::nullopt);
  }
}

// The meeting in `before` whose file names hold `from`, as it should read
// under `to`: the same bytes, and the record naming `to`.
std::map<std::string, std::string> renamed(const std::map<std::string, std::string>& before, const std::string& from,
                                           const std::string& to) {
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : before) {
    const auto at = name.find(from);
    if (at == std::string::npos) continue;
    std::string moved = name;
    moved.replace(at, from.size(), to);
    out[moved] = bytes;
  }
  return out;
}

TEST_F(SyncRunTest, APulledMeetingThenADeletionUnderTheIdOfAnotherLocalMeetingLeaveItsFilesAsTheyWere) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  const std::string id = "20240102-093000-123";
  Device a("a@x");
  a.use();
  ASSERT_NO_FATAL_FAILURE(record_local_meeting(id, "Só minha", SessionState::Done));
  ASSERT_TRUE(session::folders_save({session::Folder{"fld-1", "Projeto", "", 1.0, {id}}}).ok());
  const auto before = tree(a.home.path());
  const SessionRecord record_before = session::load_session_record(id).value();

  // Another meeting under the same id (it started at another time), newer
  // than anything, and then its deletion, in one page.
  Json theirs = pulled_meeting(id, "Deles");
  theirs["record"]["started_at"] = STARTED_AT + 3600;
  theirs["note_md"] = "plantada";
  theirs["participants"] = nullptr;
  service.script("GET", "/v1/sync/pull",
                 {reply_with(fmt::format(R"({{"items": [)"
                                         R"({{"kind": "meeting", "id": "{0}", "updated_at": {1}, "payload": {2}}},)"
                                         R"({{"kind": "meeting", "id": "{0}", "updated_at": {1}, "deleted": true}}],)"
                                         R"( "next": 2}})",
                                         id, MAX, theirs.dump()))});
  LogCapture log;
  a.sync();

  // This device's meeting moved to an id of its own, every file as it was.
  std::string moved_to;
  for (const auto& record : session::list_session_records()) {
    if (record.title == "Só minha") moved_to = record.id;
  }
  ASSERT_FALSE(moved_to.empty());
  EXPECT_NE(moved_to, id);
  // Named after its own start, as every id is.
  const auto started = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(STARTED_AT)));
  EXPECT_TRUE(moved_to.starts_with(session::session_id_at(started).substr(0, 15))) << moved_to;
  EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                             "[sync] pull: o serviço tem outra reunião com o id {}; a daqui passou a {}", id, moved_to)});
  auto expected = renamed(before, id, moved_to);
  auto after = tree(a.home.path());
  const std::string record_file = ".orlavine/notes/" + moved_to + ".json";
  expected.erase(record_file);
  SessionRecord record_moved = record_before;
  record_moved.id = moved_to;
  EXPECT_EQ(session::load_session_record(moved_to).value(), record_moved);
  for (const auto& [name, bytes] : expected) EXPECT_EQ(after[name], bytes) << name;
  // Nothing is left under the old id: the pulled meeting came and went.
  for (const auto& path : session::session_file_paths(id)) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_EQ(session::folders_list().at(0).session_ids, std::vector<std::string>{moved_to});
  // It goes to the service under its new id.
  ASSERT_FALSE(pushes(service).empty());
  const auto sent = pushed_ids(pushes(service).back());
  EXPECT_NE(std::find(sent.begin(), sent.end(), moved_to), sent.end());
  EXPECT_EQ(std::find(sent.begin(), sent.end(), id), sent.end());
}

TEST_F(SyncRunTest, TwoDevicesThatMadeTheSameIdForTwoMeetingsEndWithBoth) {
  const std::string id = "20240102-093000-123";
  Device a("a@x");
  Device b("a@x");
  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(id, "De A"));
  b.use();
  SessionRecord theirs = done_record(id, "De B");
  theirs.started_at = STARTED_AT + 0.25;  // the same millisecond of another day is another meeting too
  ASSERT_TRUE(session::save_session_record(theirs).ok());
  ASSERT_TRUE(session::write_transcript(id, {{0.0, 1.0, "Você", "voce", "Fala de B"}}).ok());

  a.sync();
  b.sync();
  a.sync();
  for (Device* device : {&a, &b}) {
    device->use();
    const auto records = session::list_session_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(session::load_session_record(id)->title, "De A");
    const std::string other = records[0].id == id ? records[1].id : records[0].id;
    EXPECT_EQ(session::load_session_record(other)->title, "De B");
    EXPECT_EQ(session::load_session_record(other)->started_at, STARTED_AT + 0.25);
    EXPECT_EQ(session::load_segments(other), (std::vector<session::Segment>{{0.0, 1.0, "Você", "voce", "Fala de B"}}));
  }
  // In step: nothing more to send.
  const std::size_t sent = pushes(service).size();
  a.sync();
  b.sync();
  EXPECT_EQ(pushes(service).size(), sent);
}

// Another device's meeting under the id of one this device is working on
// waits until the work ends, and is then taken: the cursor does not pass it.
TEST_F(SyncRunTest, AnotherMeetingUnderTheIdOfOneInUseHereIsTakenOnceTheWorkEnds) {
  struct Case {
    const char* work;
    std::string id;  // one per case: the service is the same
    std::function<void(Device&, const std::string&)> start;
    std::function<void(Device&, const std::string&)> end;
  };
  const std::vector<Case> cases = {
      {"transcribed here", "20240102-093000-123",
       [](Device& d, const std::string& id) { ASSERT_TRUE(start_transcribing_again(d, id)); },
       [](Device& d, const std::string& id) { ASSERT_TRUE(end_transcribing(d, id)); }},
      {"its notes being written here", "20240102-093000-456",
       [](Device& d, const std::string& id) {
         session::lock_session_manager(*d.sessions.manager)->summarizing.insert(id);
       },
       [](Device& d, const std::string& id) {
         session::lock_session_manager(*d.sessions.manager)->summarizing.erase(id);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    const std::string& id = c.id;
    Device a("a@x");
    Device b("a@x");
    a.use();
    const std::string mine = "De A " + id;
    const std::string theirs_title = "De B " + id;
    // The ids of this device's meetings with the title.
    const auto titled = [](const std::string& title) {
      std::vector<std::string> ids;
      for (const auto& record : session::list_session_records()) {
        if (record.title == title) ids.push_back(record.id);
      }
      return ids;
    };
    ASSERT_NO_FATAL_FAILURE(record_meeting(id, mine));
    b.use();
    SessionRecord theirs = done_record(id, theirs_title);
    theirs.started_at = STARTED_AT + 0.25;
    ASSERT_TRUE(session::save_session_record(theirs).ok());
    ASSERT_TRUE(session::write_transcript(id, {{0.0, 1.0, "Você", "voce", "Fala de B"}}).ok());
    b.sync();

    ASSERT_NO_FATAL_FAILURE(c.start(a, id));
    {
      LogCapture log;
      a.sync();
      const auto lines = log.lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          fmt::format("[sync] pull: reunião {} fica para a próxima execução: o serviço tem outra "
                                      "reunião com este id e a daqui está em uso",
                                      id)),
                lines.end());
    }
    EXPECT_EQ(titled(mine), std::vector<std::string>{id});
    EXPECT_TRUE(titled(theirs_title).empty());
    // Asked for again while the work goes on.
    a.sync();
    EXPECT_EQ(titled(mine), std::vector<std::string>{id});
    EXPECT_TRUE(titled(theirs_title).empty());

    ASSERT_NO_FATAL_FAILURE(c.end(a, id));
    a.sync();
    EXPECT_EQ(titled(theirs_title), std::vector<std::string>{id});
    EXPECT_EQ(session::load_segments(id), (std::vector<session::Segment>{{0.0, 1.0, "Você", "voce", "Fala de B"}}));
    const auto moved = titled(mine);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(moved[0], id);
    EXPECT_EQ(session::load_session_record(moved[0])->started_at, STARTED_AT);
    config::set_profile_dir_override(std::nullopt);
  }
}

// While a meeting here stays in use, the page that held another meeting
// under its id comes again at every run: what it carried out already (a
// deletion, a meeting taken, a deletion or a title held for work) is
// neither done nor said again; only the meeting that waits is.
TEST_F(SyncRunTest, APageHeldForAMeetingInUseComesAgainWithoutDoingOrSayingAnythingAgain) {
  const std::string in_use = "20240102-093000-123";
  const std::string deleted = "20240102-093001-123";
  const std::string transcribed = "20240102-093002-123";
  const std::string taken = "20240102-093003-123";
  const std::string renamed = "20240102-093004-123";
  Device a("a@x");
  Device b("a@x");
  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(deleted, "Apagada em B"));
  ASSERT_NO_FATAL_FAILURE(record_meeting(transcribed, "Apagada em B durante o trabalho de A"));
  ASSERT_NO_FATAL_FAILURE(record_meeting(renamed, "Antes"));
  a.sync();
  b.sync();
  // B deletes two of them and makes two meetings, one of them under the id
  // that A is about to use for a meeting of its own.
  b.use();
  for (const std::string& id : {deleted, transcribed}) {
    record_deletion(id, now_ms());
    session::delete_session_files(id);
  }
  SessionRecord theirs = done_record(in_use, "De B");
  theirs.started_at = STARTED_AT + 0.25;
  ASSERT_TRUE(session::save_session_record(theirs).ok());
  ASSERT_TRUE(session::write_transcript(in_use, {{0.0, 1.0, "Você", "voce", "Fala de B"}}).ok());
  ASSERT_NO_FATAL_FAILURE(record_meeting(taken, "Feita em B"));
  // And renames one that A is about to transcribe again: its title waits for the work.
  ASSERT_TRUE(session::set_session_title(renamed, "Renomeada em B").ok());
  touch_later(session::record_path(renamed).value());
  record_user_edit(renamed);
  b.sync();

  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(in_use, "De A"));
  ASSERT_TRUE(start_transcribing_again(a, in_use));
  for (const std::string& id : {transcribed, renamed}) {
    session::lock_session_manager(*a.sessions.manager)->transcribing.insert(id);
    ASSERT_TRUE(session::update_session_record(id, [](SessionRecord& r) {
                  r.state = SessionState::Processing;
                  return Ok();
                }).ok());
  }
  const std::string waits = fmt::format(
      "[sync] pull: reunião {} fica para a próxima execução: o serviço tem outra reunião com este id e a daqui está "
      "em uso",
      in_use);
  a.sync();
  EXPECT_FALSE(session::load_session_record(deleted));
  ASSERT_TRUE(session::load_session_record(taken));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::vector<std::string> written;
    {
      LogCapture log;
      WriteSteps steps([&](const fs::path& target, std::size_t) { written.push_back(target.filename().string()); });
      a.sync();
      EXPECT_EQ(log.lines(), std::vector<std::string>{waits});
    }
    // Nothing carried out again: no meeting's files, no step of the state.
    EXPECT_EQ(written, std::vector<std::string>{});
    EXPECT_TRUE(session::load_session_record(transcribed));
    EXPECT_EQ(session::load_session_record(in_use)->title, "De A");
  }
  // Once the work ends, the held deletion, the waiting title and the waiting
  // meeting are carried out.
  ASSERT_TRUE(end_transcribing(a, in_use));
  for (const std::string& id : {transcribed, renamed}) {
    ASSERT_TRUE(session::update_session_record(id, [](SessionRecord& r) {
                  r.state = SessionState::Done;
                  return Ok();
                }).ok());
  }
  a.sync();
  EXPECT_FALSE(session::load_session_record(transcribed));
  EXPECT_EQ(session::load_session_record(renamed)->title, "Renomeada em B");
  EXPECT_EQ(session::load_session_record(in_use)->title, "De B");
  // Past the last page, no deletion taken is kept in the state.
  sync_state_read([&](const SyncState& state) {
    EXPECT_FALSE(state.versions.contains(deleted));
    EXPECT_FALSE(state.versions.contains(transcribed));
    EXPECT_TRUE(state.versions.contains(taken));
  });
  config::set_profile_dir_override(std::nullopt);
}

// A pulled meeting that does not read is named in the log.
TEST_F(SyncRunTest, APulledMeetingThatDoesNotReadIsNamedInTheLog) {
  const std::string id = "20240102-093000-123";
  const std::vector<std::string> items = {
      // The payload is not a meeting's.
      fmt::format(R"({{"kind": "meeting", "id": "{}", "updated_at": 5, "payload": 7}})", id),
      // A payload without its record.
      fmt::format(R"({{"kind": "meeting", "id": "{}", "updated_at": 5, "payload": {{"note_md": "x"}}}})", id),
  };
  for (const std::string& item : items) {
    SCOPED_TRACE(item);
    Device a("a@x");
    a.use();
    service.script("GET", "/v1/sync/pull", {reply_with(R"({"items": [)" + item + R"(], "next": 1})")});
    LogCapture log;
    a.sync();
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("[sync] pull: reunião {} ignorada: a versão recebida não se lê como reunião", id)),
              lines.end()) << fmt::format("{}", fmt::join(lines, "\n"));
    config::set_profile_dir_override(std::nullopt);
  }
}

TEST_F(SyncRunTest, ALostSyncStateStillTakesTheServicesNewerEditsOfTheSameMeeting) {
  const std::string id = "20240102-093000-123";
  Device a("a@x");
  Device b("a@x");
  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(id, "Antes"));
  make_an_hour_old(id);
  a.sync();
  b.sync();
  b.use();
  ASSERT_TRUE(session::set_session_title(id, "Renomeada em B").ok());
  b.sync();

  // A's data folder comes back from a backup without sync.json.
  a.use();
  fs::remove(config::sync_state_path());
  LogCapture log;
  a.sync();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(session::list_session_records().size(), 1u);
  EXPECT_EQ(session::load_session_record(id)->title, "Renomeada em B");
}

TEST_F(SyncRunTest, PagesThatNeverEndHoldARunNoLongerThanItsBoundAndTheLocalChangeIsSent) {
  Device a("a@x");
  a.use();
  const std::string id = "20240102-093000-123";
  ASSERT_NO_FATAL_FAILURE(record_meeting(id, "Antes"));
  make_an_hour_old(id);
  a.sync();
  a.use();
  ASSERT_TRUE(session::set_session_title(id, "Renomeada").ok());
  record_user_edit(id);
  // Every page says there is more, one step further on.
  service.set_responder("GET", "/v1/sync/pull", [](const orlavine::testing::RecordedRequest& request) {
    return reply_with(fmt::format(R"({{"items": [], "more": true, "next": {}}})",
                                  std::stoll(request.query.at("since")) + 1));
  });
  const auto pulls_before = [&] {
    std::size_t n = 0;
    for (const auto& request : service.requests()) n += request.path == "/v1/sync/pull" ? 1 : 0;
    return n;
  };
  const std::size_t before = pulls_before();
  LogCapture log;
  a.sync();
  EXPECT_EQ(pulls_before() - before, static_cast<std::size_t>(PULL_PAGES_PER_RUN));
  EXPECT_EQ(store.get("meeting", id)->payload["record"]["title"], "Renomeada");
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      fmt::format("[sync] pull: {} páginas nesta execução; as seguintes ficam para a próxima",
                                  PULL_PAGES_PER_RUN)),
            lines.end());
}

TEST_F(SyncRunTest, AServiceTimeAheadOfThisClockCountsAsNowAgainstAnEditMadeHere) {
  struct Case {
    const char* name;
    bool edited;
    std::int64_t deleted_at;
    bool kept;
  };
  const std::int64_t far = 9'000'000'000'000'000'000;
  const Case cases[] = {
      // However far ahead: the service keeps the larger time, so a rule that
      // kept the edit here would hold for one run only.
      {"an edit 20 s ago, a deletion far in the future", true, far, false},
      {"no edit, a deletion far in the future", false, far, false},
      // Another device's clock a minute fast: its deletion counts as made now.
      {"an edit 20 s ago, a deletion a minute ahead", true, now_ms() + 60'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    FakeSync store{service};
    Device a("a@x");
    a.use();
    const std::string id = "20240102-093000-123";
    ASSERT_NO_FATAL_FAILURE(record_local_meeting(id, "Antes", SessionState::Done));
    make_an_hour_old(id);
    a.sync();
    a.use();
    if (c.edited) {
      ASSERT_TRUE(session::set_session_title(id, "Renomeada").ok());
      fs::last_write_time(session::record_path(id).value(),
                          fs::file_time_type::clock::now() - std::chrono::seconds(20));
      record_user_edit(id);
    }
    store.put("meeting", id, c.deleted_at, true, nullptr);
    a.sync();
    a.use();
    EXPECT_EQ(session::load_session_record(id).ok(), c.kept);
    EXPECT_EQ(fs::exists(session::recording_path(id, session::CHANNELS[0], ".wav").value()), c.kept);
    config::set_profile_dir_override(std::nullopt);
  }
}

}  // namespace
}  // namespace orlavine::sync
