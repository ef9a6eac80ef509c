// What goes on the wire is what a service that checks every member takes: the
// fake service refuses anything else, and ordinary meetings (no note, no
// private notes, no segment file) still travel between devices.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/log.h"
#include "service/api_base.h"
#include "service/http_client.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

// A std::string rather than a literal, so that the raw literals below can be joined to it with +.
// It goes into JSON text unescaped, which works because it holds only digits and hyphens.
const std::string ID = "20240102-093000-123";

// A meeting item as the program pushes it, with the body's text to spoil.
std::string pushed_body(const std::string& payload) {
  // The members stand in alphabetical order with no spaces, because the fake service refuses other
  // orders and bodies that aren't compact. The payload is pasted as text, so a case can break one
  // part of it and leave the rest valid.
  return R"({"items":[{"deleted":false,"id":")" + ID + R"(","kind":"meeting","payload":)" + payload +
         R"(,"updated_at":1700000000000}]})";
}

std::string payload_with(const std::string& note, const std::string& private_notes, const std::string& segments) {
  // The times agree with each other: 1700000600.5 - 1700000000.5 gives the 600.0 of
  // duration_seconds.
  const std::string record = R"({"duration_seconds":600.0,"ended_at":1700000600.5,"error":null,)"
                             R"("has_summary":false,"id":")" +
                             ID +
                             R"(","progress":"","started_at":1700000000.5,"state":"done","summary":null,)"
                             R"("summary_backend":null,"title":"T"})";
  // The three arguments are JSON text, not values: an empty note is passed as two quote
  // characters, an absent one as null. An empty C++ string would leave a member without a value
  // and spoil the JSON itself.
  return R"({"note_md":)" + note + R"(,"participants":null,"private_notes":)" + private_notes +
         R"(,"record":)" + record + R"(,"segments":)" + segments + "}";
}

int send(const std::string& method, const std::string& path_and_query, std::string body,
         const std::string& content_type = "application/json") {
  service::HttpRequest request;
  request.method = method;
  request.url = service::api_url(path_and_query);
  request.headers = {{"Authorization", std::string("Bearer ") + TOKEN}};
  // An empty content type leaves the header out instead of sending it blank; the pulls and the "no
  // content type" case rely on this.
  if (!content_type.empty()) request.headers.emplace_back("Content-Type", content_type);
  request.body = std::move(body);
  auto response = service::http_client().send(request);
  // -1 matches no HTTP status, so a request that got no response fails the checks for 400 as well
  // as those for 200.
  return response ? response->status : -1;
}

TEST(StrictFakeSync, RefusesWhatDoesNotConformAndStoresNothing) {
  FakeService service;
  orlavine::testing::FakeSync store{service};
  const std::string good = payload_with(R"("")", R"("")", "[]");
  struct Case {
    const char* name;
    std::string body;
    std::string content_type = "application/json";
  };
  // The last case sends the good body, so the missing header is the only thing left to refuse. The
  // same body with the header is accepted further down.
  const Case refused[] = {
      {"note_md null", pushed_body(payload_with("null", R"("")", "[]"))},
      {"private_notes null", pushed_body(payload_with(R"("")", "null", "[]"))},
      {"segments null", pushed_body(payload_with(R"("")", R"("")", "null"))},
      {"a payload member missing", pushed_body(R"({"record":{}})")},
      {"keys out of order", R"({"items":[{"id":"x","deleted":true,"kind":"meeting","payload":null,"updated_at":1}]})"},
      {"not compact", R"({"items": []})"},
      {"updated_at with a fraction",
       R"({"items":[{"deleted":true,"id":"x","kind":"meeting","payload":null,"updated_at":1.5}]})"},
      {"a deletion with a payload", R"({"items":[{"deleted":true,"id":"x","kind":"meeting","payload":{},)"
                                    R"("updated_at":1}]})"},
      {"a meeting id with a slash",
       R"({"items":[{"deleted":true,"id":"a/b","kind":"meeting","payload":null,"updated_at":1}]})"},
      {"folders under another id", R"({"items":[{"deleted":false,"id":"x","kind":"folders","payload":[],)"
                                   R"("updated_at":1}]})"},
      {"a folder without a description",
       R"({"items":[{"deleted":false,"id":"all","kind":"folders","payload":[{"created_at":1.0,"id":"f",)"
       R"("session_ids":[],"title":"F"}],"updated_at":1}]})"},
      {"no content type", pushed_body(good), ""},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(send("POST", "/v1/sync/push", c.body, c.content_type), 400) << c.name;
  }
  // One refusal is recorded for each case, which ties every 400 to the conformity check; the
  // sequence still at 0 shows that nothing was stored.
  EXPECT_EQ(store.refusals().size(), std::size(refused));
  EXPECT_EQ(store.last_seq(), 0);
  EXPECT_EQ(send("GET", "/v1/sync/pull?since=0", "", ""), 400) << "no limit";
  // 01 has the value 1 but a leading zero, so it isn't the one accepted spelling of that number.
  EXPECT_EQ(send("GET", "/v1/sync/pull?since=01&limit=500", "", ""), 400) << "since not canonical";

  EXPECT_EQ(send("POST", "/v1/sync/push", pushed_body(good)), 200);
  EXPECT_EQ(send("GET", "/v1/sync/pull?since=0&limit=500", "", ""), 200);
  // The two more are the malformed pulls; the valid push and pull add none. The push stores one
  // item, which takes the sequence from 0 to 1.
  EXPECT_EQ(store.refusals().size(), std::size(refused) + 2);
  EXPECT_EQ(store.last_seq(), 1);
}

class WireFormatTest : public SyncRunTest {
 protected:
  // Both devices are made with the same "a@x", so what one pushes reaches the other.
  Device a{"a@x"};
  Device b{"a@x"};
};

TEST_F(WireFormatTest, AFreshMeetingWithoutNoteOrPrivateNotesReachesASecondDevice) {
  a.use();
  ASSERT_TRUE(session::save_session_record(done_record(ID, "Recém-gravada")).ok());
  // Only the record and the transcript are written. The note, private notes and participants stay
  // absent, and the push has to fill them in.
  ASSERT_TRUE(session::write_transcript(ID, {{0.0, 1.5, "Você", "voce", "Olá"}}).ok());
  restart(a);
  a.sync();
  const auto sent = pushes(service);
  ASSERT_EQ(sent.size(), 1u);
  const Json payload = Json::parse(sent[0].body)["items"][0]["payload"];
  // Absent texts travel as empty strings, while absent participants travel as null: the two are
  // not interchangeable on the wire.
  EXPECT_EQ(payload["note_md"], "");
  EXPECT_EQ(payload["private_notes"], "");
  EXPECT_TRUE(payload["participants"].is_null());
  ASSERT_TRUE(store.get("meeting", ID).has_value());

  restart(b);
  b.sync();
  b.use();
  const auto record = session::load_session_record(ID);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->title, "Recém-gravada");
  EXPECT_EQ(session::load_segments(ID), (std::vector<session::Segment>{{0.0, 1.5, "Você", "voce", "Olá"}}));
  // In step on both sides, the cursor where the service is: nothing more
  // goes out, and nothing is pulled again from the start.
  for (Device* device : {&a, &b}) {
    restart(*device);
    device->sync();
    device->use();
    EXPECT_EQ(sync_state_load().cursor, store.last_seq());
  }
  // Still the single push counted before B's first run: neither B's pull nor the second run of
  // each device sent anything.
  EXPECT_EQ(pushes(service).size(), 1u);
}

TEST_F(WireFormatTest, AMeetingWithoutASegmentFileEditedOnTheReceiverAfterASyncKeepsTheEdit) {
  // As an older version pushed it: null for the parts it did not have. Both
  // devices take it, and neither has a segment file.
  Json older = pulled_meeting(ID, "Original");
  older["record"] = session::session_record_to_value(done_record(ID, "Original"));
  older["note_md"] = nullptr;
  older["private_notes"] = nullptr;
  older["segments"] = nullptr;
  older["participants"] = nullptr;
  // Put straight into the store, since a push with these nulls would be refused. It is dated
  // 3,600,000 ms, one hour, back, so both renames below are newer.
  store.put("meeting", ID, now_ms() - 3'600'000, false, older);
  a.sync();
  b.sync();
  for (Device* device : {&a, &b}) {
    device->use();
    ASSERT_TRUE(session::load_session_record(ID).ok());
    // A null for the segments must not become an empty file on disk; the rest of the test needs
    // the file to be absent on both devices.
    ASSERT_FALSE(fs::exists(session::transcript_json_path(ID).value()));
  }

  // A renames it first, B a second later; A's run comes first.
  const auto now = fs::file_time_type::clock::now();
  a.use();
  ASSERT_TRUE(session::set_session_title(ID, "Renomeada em A").ok());
  // Set after the title is saved, because saving changes the file's time. Fixed times one second
  // apart decide which rename is later, however fast the test runs.
  fs::last_write_time(session::record_path(ID).value(), now + std::chrono::seconds(1));
  record_user_edit(ID);
  b.use();
  ASSERT_TRUE(session::set_session_title(ID, "Renomeada em B").ok());
  fs::last_write_time(session::record_path(ID).value(), now + std::chrono::seconds(2));
  record_user_edit(ID);
  // A sends its rename first, so B runs against a service that already holds a newer version than
  // the one B took, and must still send its own, one second later. A's second run takes B's title;
  // B's second run shows that it stays.
  for (Device* device : {&a, &b, &a, &b}) {
    restart(*device);
    device->sync();
  }

  // The later rename wins everywhere.
  EXPECT_EQ(store.get("meeting", ID)->payload["record"]["title"], "Renomeada em B");
  for (Device* device : {&a, &b}) {
    device->use();
    EXPECT_EQ(session::load_session_record(ID)->title, "Renomeada em B");
  }
}

TEST_F(WireFormatTest, ARefusalThatNamesNoNewerVersionIsSaid) {
  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting(ID, "R"));
  orlavine::testing::ScriptedReply refused;
  // The item is refused with accepted false and no newer version beside it, so the run has nothing
  // to take in its place and can only report it.
  refused.body = R"({"items": [{"id": ")" + ID + R"(", "kind": "meeting", "accepted": false}]})";
  service.script("POST", "/v1/sync/push", {refused});
  // Opened after the meeting is recorded, so that it captures the lines of the run alone.
  LogCapture log;
  a.sync();
  // The whole list is compared, so a second line, or the same one said twice, fails the test too.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[sync] push: o serviço recusou meeting " + ID +
                                                  " sem indicar uma versão mais nova"});
}

}  // namespace
}  // namespace orlavine::sync
