// Pull pages larger than what a reply may keep in memory: two devices and one
// fake service, with the bound made small so the pages need not be large.
#include <gtest/gtest.h>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "session/deletion.h"
#include "sync/pull_reader.h"
#include "sync/sync_run.h"
#include "sync/sync_state.h"
#include "sync/test_devices.h"

namespace orlavine::sync {
namespace {

using namespace orlavine::sync::testing;

constexpr std::size_t BOUND = 200 * 1024;

class PullBoundTest : public SyncRunTest {
 protected:
  void SetUp() override {
    a.pull_bound = BOUND;
    b.pull_bound = BOUND;
  }

  std::vector<std::string> pull_limits() const {
    std::vector<std::string> limits;
    for (const auto& request : service.requests()) {
      if (request.path == "/v1/sync/pull") limits.push_back(request.query.at("limit"));
    }
    return limits;
  }

  Device a{"a@x"};
  Device b{"a@x"};
};

TEST_F(PullBoundTest, TwoDevicesConvergeThroughPagesLargerThanTheBound) {
  // Five long meetings on B (about 13 KB of text each, weighing some 52 KB
  // with their values: no more than three fit the bound together) and three
  // short ones.
  std::vector<std::string> ids;
  b.use();
  for (int i = 0; i < 5; ++i) {
    ids.push_back(fmt::format("20240301-10{:02}00-000", i));
    ASSERT_NO_FATAL_FAILURE(record_long_meeting(ids.back(), "Longa", 100));
  }
  for (int i = 0; i < 3; ++i) {
    ids.push_back(fmt::format("20240302-10{:02}00-000", i));
    ASSERT_NO_FATAL_FAILURE(record_meeting(ids.back(), "Curta"));
  }
  // The service is down for B's first run; the next one sends everything.
  store.fail_request(1, 503);
  LogCapture log;
  b.sync();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[sync] pull: HTTP 503 Service Unavailable"});
  b.sync();
  for (const std::string& id : ids) ASSERT_TRUE(store.get("meeting", id)) << id;

  // A has two meetings of its own. Its first push is stored, but the reply is
  // lost on the way back.
  a.use();
  for (const char* id : {"20240303-090000-000", "20240303-100000-000"}) {
    ASSERT_NO_FATAL_FAILURE(record_meeting(id, "De A"));
    ids.push_back(id);
  }
  store.drop_next_push_reply();
  a.sync();
  // A sends them again; the service has them already, refuses the tie, and A
  // takes the service's copies back.
  a.sync();
  a.sync();
  b.sync();

  for (const std::string& id : ids) {
    a.use();
    const MeetingFiles on_a = meeting_files(id);
    b.use();
    const MeetingFiles on_b = meeting_files(id);
    ASSERT_TRUE(on_a.record) << id;
    EXPECT_EQ(on_a, on_b) << id;
    EXPECT_FALSE(on_a.segments.empty()) << id;
    EXPECT_TRUE(store.get("meeting", id)) << id;
  }
  // Items were taken as they arrived: no page was asked for again with
  // fewer, and nothing hit the bound.
  for (const std::string& limit : pull_limits()) EXPECT_EQ(limit, "500");
  std::size_t push_failures = 0;
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("limite"), std::string::npos) << line;
    push_failures += line.starts_with("[sync] push: ");
  }
  EXPECT_EQ(push_failures, 1u);  // the lost reply
  // In step: neither device has anything left to send.
  const std::size_t sent = pushes(service).size();
  a.sync();
  b.sync();
  EXPECT_EQ(pushes(service).size(), sent);
}

TEST_F(PullBoundTest, AServiceThatIgnoresThePageSizeIsReadToTheEndAndThePushStillGoes) {
  // Twelve long meetings on B, some 52 KB each with their values: together
  // three times the bound, all in one page whatever the device asks for.
  std::vector<std::string> ids;
  b.use();
  for (int i = 0; i < 12; ++i) {
    ids.push_back(fmt::format("20240301-10{:02}00-000", i));
    ASSERT_NO_FATAL_FAILURE(record_long_meeting(ids.back(), fmt::format("Longa {}", i), 100));
  }
  b.sync();
  store.ignore_page_size(true);

  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting("20240303-090000-000", "De A"));
  LogCapture log;
  for (int run = 0; run < 2; ++run) {
    a.sync();
    EXPECT_TRUE(log.lines().empty()) << fmt::format("{}", fmt::join(log.lines(), "\n"));
    // A's own meeting went out in the first run.
    EXPECT_TRUE(store.get("meeting", "20240303-090000-000")) << run;
  }
  for (const std::string& id : ids) {
    b.use();
    const MeetingFiles on_b = meeting_files(id);
    a.use();
    EXPECT_EQ(meeting_files(id), on_b) << id;
  }
  a.use();
  EXPECT_GE(sync_state_load().cursor, store.get("meeting", ids.back())->seq);
  EXPECT_EQ(a.changed_ids().size(), ids.size());
}

TEST_F(PullBoundTest, AMeetingLargerThanTheBoundIsPassedOverByNameAndNothingWaitsForIt) {
  const std::string huge = "20240301-090000-000";
  // B takes (and so sends) larger meetings, as an older version did.
  b.pull_bound = PULL_REPLY_BOUND;
  b.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting("20240301-080000-000", "Antes"));
  ASSERT_NO_FATAL_FAILURE(record_long_meeting(huge, "Enorme", 3000));  // about 390 KB
  ASSERT_NO_FATAL_FAILURE(record_meeting("20240301-100000-000", "Depois"));
  b.sync();

  a.use();
  ASSERT_NO_FATAL_FAILURE(record_meeting("20240303-090000-000", "De A"));
  LogCapture log;
  a.sync();
  EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                             "[sync] pull: reunião {} ignorada: maior que o limite de {} bytes", huge, BOUND)});
  EXPECT_TRUE(session::load_session_record("20240301-080000-000").ok());
  EXPECT_TRUE(session::load_session_record("20240301-100000-000").ok());
  EXPECT_FALSE(session::load_session_record(huge).ok());
  // The cursor went past it, and A's own meeting went out.
  EXPECT_GE(sync_state_load().cursor, store.get("meeting", "20240301-100000-000")->seq);
  EXPECT_TRUE(store.get("meeting", "20240303-090000-000"));
  // Kept, and named again at the next run rather than forgotten.
  EXPECT_EQ(sync_state_load().passed_over.count(huge), 1u);
  a.sync();
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1],
            fmt::format("[sync] pull: reunião {} segue ignorada: a última versão recebida passava do limite de {} bytes",
                        huge, BOUND));

  // A version that fits ends it.
  b.use();
  ASSERT_NO_FATAL_FAILURE(record_long_meeting(huge, "Enorme, aparada", 10));
  touch_later(session::transcript_json_path(huge).value());
  b.sync();
  a.sync();
  a.use();
  EXPECT_EQ(session::load_session_record(huge)->title, "Enorme, aparada");
  EXPECT_TRUE(sync_state_load().passed_over.empty());
  a.sync();
  EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(PullBoundTest, AMeetingTooLargeForTheDevicesIsNotSentAndTheSenderSaysSoAtEveryRun) {
  const std::string huge = "20240301-090000-000";
  b.use();
  ASSERT_NO_FATAL_FAILURE(record_long_meeting(huge, "Enorme", 3000));  // about 390 KB
  ASSERT_NO_FATAL_FAILURE(record_meeting("20240301-100000-000", "Depois"));
  LogCapture log;
  const std::string line = fmt::format(
      "[sync] push: reunião {} não enviada: maior que o limite de {} bytes que um dispositivo recebe", huge, BOUND);
  b.sync();
  EXPECT_EQ(log.lines(), std::vector<std::string>{line});
  EXPECT_FALSE(store.get("meeting", huge));
  EXPECT_TRUE(store.get("meeting", "20240301-100000-000"));
  b.sync();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line}));
  a.sync();
  a.use();
  EXPECT_FALSE(session::load_session_record(huge).ok());
  EXPECT_TRUE(session::load_session_record("20240301-100000-000").ok());
}

TEST_F(PullBoundTest, APassedOverMeetingItsSenderDeletesIsNoLongerNamed) {
  const std::string huge = "20240301-090000-000";
  b.pull_bound = PULL_REPLY_BOUND;
  b.use();
  ASSERT_NO_FATAL_FAILURE(record_long_meeting(huge, "Enorme", 3000));
  b.sync();
  a.sync();
  a.use();
  ASSERT_EQ(sync_state_load().passed_over.count(huge), 1u);
  b.use();
  record_deletion(huge, now_ms());
  session::delete_session_files(huge);
  b.sync();
  a.sync();
  a.use();
  EXPECT_TRUE(sync_state_load().passed_over.empty());
  LogCapture log;
  a.sync();
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(PullBoundTest, AMeetingTooLargeToSendIsNotReadAgainWhileItsFilesStayTheSame) {
  const std::string huge = "20240301-090000-000";
  b.use();
  ASSERT_NO_FATAL_FAILURE(record_long_meeting(huge, "Enorme", 3000));
  const std::string line = fmt::format(
      "[sync] push: reunião {} não enviada: maior que o limite de {} bytes que um dispositivo recebe", huge, BOUND);
  b.sync();
  // Its private notes are overwritten in place with bytes that do not read,
  // of the same size and with the same time: a run that read them again
  // would say they do not read.
  b.use();
  const fs::path notes = session::private_notes_path(huge).value();
  const auto at = fs::last_write_time(notes);
  const std::string before = read_file(notes);
  {
    std::fstream file(notes, std::ios::in | std::ios::out | std::ios::binary);
    file << std::string(before.size(), '\xFF');
  }
  fs::last_write_time(notes, at);
  LogCapture log;
  b.sync();
  EXPECT_EQ(log.lines(), std::vector<std::string>{line});
  // A change of its files is looked at.
  b.use();
  touch_later(notes);
  b.sync();
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[1].find("não se lê"), std::string::npos) << log.lines()[1];
}

// The number of values a reader counts in an item, and its weight as pulled.
std::size_t weight_of(const Json& item, std::size_t bytes) {
  const SyncItem parsed{item["deleted"].get<bool>(), item["id"].get<std::string>(), item["kind"].get<std::string>(),
                        item["payload"], item["updated_at"].get<std::int64_t>()};
  return pulled_item_weight(bytes, pushed_item_values(parsed));
}

TEST_F(PullBoundTest, AMeetingExactlyAtTheBoundIsSentAndTakenAndOneUnitOverIsNeither) {
  const std::string id = "20240301-090000-000";
  a.pull_bound = PULL_REPLY_BOUND;
  a.use();
  ASSERT_NO_FATAL_FAILURE(record_long_meeting(id, "Média", 200));
  a.sync();
  ASSERT_EQ(pushes(service).size(), 1u);
  const Json sent = Json::parse(pushes(service).back().body)["items"][0];
  const std::size_t pushed_weight = weight_of(sent, sync_json(sent).size());

  // The sender: one unit under the item's weight keeps it here; at its weight it goes.
  a.use();
  touch_later(session::transcript_json_path(id).value());
  const std::int64_t seq = store.get("meeting", id)->seq;
  LogCapture log;
  a.pull_bound = pushed_weight - 1;
  a.sync();
  EXPECT_EQ(store.get("meeting", id)->seq, seq);
  EXPECT_TRUE(log.contains(fmt::format("push: reunião {} não enviada", id)));
  a.pull_bound = pushed_weight;
  a.sync();
  EXPECT_GT(store.get("meeting", id)->seq, seq);

  // The receivers: the item as the service sends it.
  const auto stored = store.get("meeting", id);
  const Json pulled{{"kind", "meeting"},
                    {"id", id},
                    {"deleted", false},
                    {"updated_at", stored->updated_at},
                    {"payload", stored->payload}};
  const std::size_t pulled_weight = weight_of(pulled, pulled.dump().size());
  Device under("a@x");
  under.pull_bound = pulled_weight - 1;
  under.sync();
  under.use();
  EXPECT_FALSE(session::load_session_record(id).ok());
  EXPECT_EQ(sync_state_load().passed_over.count(id), 1u);
  Device at("a@x");
  at.pull_bound = pulled_weight;
  at.sync();
  at.use();
  EXPECT_TRUE(session::load_session_record(id).ok());
}

}  // namespace
}  // namespace orlavine::sync
