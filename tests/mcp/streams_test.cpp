// Event ids, resumption, retention, the per-session answer queue and the
// bounds on sessions, over raw HTTP and on the sessions object itself.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "fakes/fake_chat.h"
#include "fixture_library.h"
#include "mcp/sessions.h"
#include "mcp_fixture.h"

namespace orlavine::mcp {
namespace {

using testing::RawConnection;
using testing::raw_request;

constexpr const char* kMeeting = "20250305-143000-500";

class StreamsTest : public McpServerTest {
 protected:
  void SetUp() override {
    McpServerTest::SetUp();
    for (const auto& m : testing::small_library()) testing::write_meeting(m);
  }
  std::string summary_call(int id) const {
    return request("POST", "/mcp",
                   host() + fmt::format("Accept: {}\r\nContent-Type: application/json\r\nMcp-Session-Id: {}\r\n",
                                        kBothAccepted, session_),
                   fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"generate_summary",)"
                               R"("arguments":{{"meeting_id":"{}"}}}}}})",
                               id, kMeeting));
  }
  std::string resume(std::string_view last_event_id) const {
    return request("GET", "/mcp",
                   host() + fmt::format("Accept: text/event-stream\r\nMcp-Session-Id: {}\r\nLast-Event-Id: {}\r\n",
                                        session_, last_event_id));
  }
  // Starts a note on `connection` while the service holds every request, and
  // returns what came before the service got it (the priming event).
  std::string start_held_summary(RawConnection& connection, int id) {
    service_.hold();
    connection.send(summary_call(id));
    std::string priming = connection.read_until("data: \n\n");
    EXPECT_TRUE(service_.wait_for_in_flight(1));
    return priming;
  }
  bool summarizing() { return !session::lock_session_manager(*sessions_)->summarizing.empty(); }
  // A note whose client went away before its answer: the answer ends its
  // stream unread, kept for a client that comes back for it.
  void lost_answer(int id) {
    std::size_t kept = 0;
    {
      RawConnection lost(port_);
      start_held_summary(lost, id);
      kept = server_->kept_event_bytes(session_);
    }
    testing::script_chat(service_, {testing::chat_reply("# Vendas\n\nTudo certo.")});
    service_.release();
    ASSERT_TRUE(eventually([&] { return server_->kept_event_bytes(session_) > kept; }));
  }

  std::string session_;
};

TEST_F(StreamsTest, ALostStreamIsResumedWithLastEventIdAndKeptAMinuteAfterItEnds) {
  session_ = initialize();
  {
    RawConnection lost(port_);
    const std::string priming = start_held_summary(lost, 5);
    ASSERT_NE(priming.find("id: 2_0\nretry: 3000\ndata: \n\n"), std::string::npos) << priming;
  }  // the client goes away while the note is being written

  RawConnection resumed(port_);
  resumed.send(resume("2_0"));
  testing::script_chat(service_, {testing::chat_reply("# Vendas\n\nTudo certo.")});
  service_.release();
  const std::string rest = resumed.read_until("\n\n0\r\n\r\n");
  EXPECT_NE(rest.find("id: 2_1\nevent: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":5,\"result\""), std::string::npos)
      << rest;
  EXPECT_EQ(rest.find("2_0"), std::string::npos);  // nothing before the id given is sent again
  EXPECT_FALSE(summarizing());

  // Written whole to the client that resumed it, and acknowledged by its
  // side of the connection: nobody can ask for it again, and it is not kept.
  ASSERT_TRUE(eventually([&] { return raw_request(port_, resume("2_0")).status == 404; }));

  // An answer that ended unread is kept for a minute (replayed below, in
  // AnEventIdAtOrPastTheEndOfItsStreamReplaysNothing), then no longer.
  lost_answer(6);
  clock_.advance(STREAM_RETENTION);
  ASSERT_TRUE(eventually([&] { return raw_request(port_, resume("3_0")).status == 404; }));
}

// Answers read whole over the connection, each some 60 KB, are not kept for
// the minute a resumption could come: with the clock standing still, a
// session that made many calls keeps no more than its own stream's priming
// event.
TEST_F(StreamsTest, AnswersReadWholeAreNotKept) {
  std::vector<std::pair<std::string, std::string>> talk;
  for (int i = 0; i < 600; ++i) talk.push_back({"Ana", fmt::format("frase {} {}", i, std::string(80, 'a'))});
  testing::write_meeting({"20250401-090000-000", "Longa", 0, std::nullopt, "", std::nullopt, talk});
  session_ = initialize();
  for (int i = 0; i < 200; ++i) {
    const Json answer =
        call_tool(session_, "get_meeting_transcript", R"({"meeting_id":"20250401-090000-000","max_chars":80000})");
    ASSERT_GT(answer.dump().size(), 50'000u) << i;
  }
  ASSERT_TRUE(eventually([&] { return server_->kept_event_bytes(session_) < 1000; }))
      << server_->kept_event_bytes(session_);
}

// An answer read whole on a connection the client keeps open is dropped
// once the client's side has acknowledged it, whether the client sends its
// next request at once (which carries the acknowledgement) or stays silent.
TEST_F(StreamsTest, AnAnswerTheClientHasIsDroppedWhileItsConnectionStaysOpen) {
  session_ = initialize();
  const std::size_t before = server_->kept_event_bytes(session_);
  RawConnection connection(port_);
  const auto ping = [&](int id) {
    const std::string body = fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", id);
    connection.send(fmt::format(
        "POST /mcp HTTP/1.1\r\n{}Accept: {}\r\nContent-Type: application/json\r\nMcp-Session-Id: {}\r\n"
        "Content-Length: {}\r\n\r\n{}",
        host(), kBothAccepted, session_, body.size(), body));
    connection.read_until(fmt::format("\"id\":{},\"result\":{{}}}}\n\n\r\n0\r\n\r\n", id));
  };
  for (int id = 1; id <= 50; ++id) ping(id);
  ASSERT_TRUE(eventually([&] { return server_->kept_event_bytes(session_) == before; }))
      << server_->kept_event_bytes(session_) << " bytes kept beside " << before;
  ASSERT_FALSE(connection.closed());
}

// A resumption the session can no longer serve is refused, and leaves the
// session's own stream with the GET that holds it: answered with that stream
// instead, two GETs of one client took it from each other at every retry.
TEST_F(StreamsTest, AResumptionOfAStreamNoLongerKeptIsRefusedAndLeavesTheSessionStreamAlone) {
  session_ = initialize();
  {
    RawConnection ended(port_);
    ended.send(request("POST", "/mcp",
                       host() + fmt::format("Accept: {}\r\nContent-Type: application/json\r\nMcp-Session-Id: {}\r\n",
                                            kBothAccepted, session_),
                       R"({"jsonrpc":"2.0","id":3,"method":"ping"})"));
    ASSERT_NE(ended.read_all().find("id: 2_1\n"), std::string::npos);
  }
  clock_.advance(STREAM_RETENTION);
  ASSERT_TRUE(
      eventually([&] { return server_->session_count() == 1 && raw_request(port_, resume("2_0")).status == 404; }));

  RawConnection own(port_);
  own.send(
      request("GET", "/mcp", host() + fmt::format("Accept: text/event-stream\r\nMcp-Session-Id: {}\r\n", session_)));
  ASSERT_NE(own.read_until("id: 0_0\n").find("id: 0_0\n"), std::string::npos);
  for (std::string_view id : {"2_0", "2_1", "9_0", "x"}) {
    const auto r = raw_request(port_, resume(id));
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_EQ(r.body, fmt::format("Not Found: the stream of Last-Event-Id {} is no longer kept", id)) << id;
  }
  // The session's stream still goes to its own GET: the next keep-alive comes there.
  clock_.advance(KEEP_ALIVE_INTERVAL);
  const std::string& seen = own.read_until(":\n\n");
  EXPECT_NE(seen.find(":\n\n"), std::string::npos) << seen;
  EXPECT_FALSE(own.closed());
}

// An event id names the events after it; one at or past the end of the
// stream, the largest index included (whose successor is past any 64-bit
// count), names none, and replays nothing. Each case resumes an answer of
// its own that ended unread (a resumption that writes a stream whole ends
// its keeping).
TEST_F(StreamsTest, AnEventIdAtOrPastTheEndOfItsStreamReplaysNothing) {
  session_ = initialize();
  struct Case {
    std::string_view index;
    bool replays_the_answer;
  };
  const Case cases[] = {
      {"0", true}, {"1", false}, {"2", false}, {"18446744073709551614", false}, {"18446744073709551615", false},
  };
  int stream = 2;
  for (const Case& c : cases) {
    lost_answer(stream + 3);
    const std::string last_event_id = fmt::format("{}_{}", stream, c.index);
    const auto r = raw_request(port_, resume(last_event_id));
    EXPECT_EQ(r.status, 200) << last_event_id;
    EXPECT_EQ(r.body.find(fmt::format("id: {}_0", stream)), std::string::npos) << last_event_id;
    EXPECT_EQ(r.body.find(fmt::format("id: {}_1\nevent: message\n", stream)) != std::string::npos, c.replays_the_answer)
        << last_event_id << "\n"
        << r.body;
    ++stream;
  }
}

// A client that has closed its side of the connection is still reading: the
// looks at the connection while its call runs leave the call and the stream
// alone, and the answer reaches it.
TEST_F(StreamsTest, AHalfClosedClientWaitingForALongCallGetsItsAnswer) {
  session_ = initialize();
  RawConnection call(port_);
  start_held_summary(call, 8);
  call.stop_sending();
  // Longer than the grace a gone client gets, one liveness check at a time.
  for (auto waited = std::chrono::seconds(0); waited <= 2 * ORPHANED_CALL_GRACE; waited += LIVENESS_CHECK) {
    ASSERT_TRUE(eventually([&] { return clock_.sleeps_until(clock_.now() + LIVENESS_CHECK); }));
    clock_.advance(LIVENESS_CHECK);
  }
  ASSERT_TRUE(summarizing());
  testing::script_chat(service_, {testing::chat_reply("# Vendas\n\nTudo certo.")});
  service_.release();
  const std::string& got = call.read_until("\n\n0\r\n\r\n");
  EXPECT_NE(got.find("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":8,\"result\""), std::string::npos) << got;
}

TEST_F(StreamsTest, ACallWhoseClientIsGoneIsStoppedAfterTheGrace) {
  session_ = initialize();
  {
    RawConnection lost(port_);
    start_held_summary(lost, 6);
  }
  ASSERT_TRUE(summarizing());
  // A liveness check finds the client gone and the grace starts: the reaper then sleeps until
  // its end. While the connection still sleeps until its next check, time moves on to it. A call
  // stopped meanwhile was stopped within the grace.
  Clock::time_point grace_over;
  ASSERT_TRUE(testing::eventually([&] {
    grace_over = clock_.now() + ORPHANED_CALL_GRACE;
    if (!summarizing() || clock_.sleeps_until(grace_over)) return true;
    if (clock_.sleeps_until(clock_.now() + LIVENESS_CHECK)) clock_.advance(LIVENESS_CHECK);
    return false;
  }));
  EXPECT_TRUE(summarizing());
  clock_.set(grace_over);
  EXPECT_TRUE(testing::eventually([&] { return !summarizing(); }));
  service_.release();
}

TEST_F(StreamsTest, ACancelledCallIsStoppedAndAnswersNothing) {
  session_ = initialize();
  RawConnection call(port_);
  start_held_summary(call, 7);
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})", session_).status,
            202);
  EXPECT_TRUE(eventually([&] { return !summarizing(); }));
  const std::string rest = call.read_until("\n\n0\r\n\r\n");
  EXPECT_EQ(rest.find("event: message"), std::string::npos);
  service_.release();
}

// A request id names one call until it is answered: a second request under
// the id of a call in flight is refused, and the first goes on to its answer.
TEST_F(StreamsTest, ARequestUnderTheIdOfACallInFlightIsRefused) {
  session_ = initialize();
  RawConnection first(port_);
  start_held_summary(first, 5);
  const std::string folders_as_5 =
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_meeting_folders"}})";
  const auto again = post(folders_as_5, session_);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "Bad Request: request id 5 is already in use in this session");
  // Another id is another call.
  EXPECT_EQ(call_tool(session_, "list_meeting_folders", "")["result"]["isError"], false);

  testing::script_chat(service_, {testing::chat_reply("# Vendas\n\nTudo certo.")});
  service_.release();
  const std::string rest = first.read_until("\n\n0\r\n\r\n");
  EXPECT_NE(rest.find(R"(data: {"jsonrpc":"2.0","id":5,"result":{"content":)"), std::string::npos) << rest;
  EXPECT_NE(rest.find(R"("isError":false)"), std::string::npos) << rest;
  // Once answered, the id is free again.
  EXPECT_EQ(message_of(post(folders_as_5, session_))["result"]["isError"], false);

  // Twice in one batch is refused whole, before anything runs.
  const std::string old = initialize("2025-03-26");
  const auto batch = post(
      R"([{"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"list_meeting_folders"}},)"
      R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"list_meeting_folders"}}])",
      old);
  EXPECT_EQ(batch.status, 400);
  EXPECT_EQ(batch.body, R"(Bad Request: request id "a" is already in use in this session)");
}

// Clients that end without DELETE (an SDK's close(), the Inspector) leave
// their sessions behind; the next client takes the place of the oldest.
TEST_F(StreamsTest, FortyClientsThatNeverSendDeleteLeaveRoomForTheNext) {
  std::vector<std::string> left;
  for (int run = 0; run < 40; ++run) {
    left.push_back(initialize());
    ASSERT_EQ(message_of(post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", left.back()))["result"]["tools"].size(),
              20u)
        << run;
  }
  EXPECT_EQ(server_->session_count(), MAX_SESSIONS);
  // The runs that went first were ended, the latest ones still work.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", left.front()).status, 404);
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", left.back()).status, 200);
  const std::string next = initialize();
  EXPECT_EQ(call_tool(next, "list_meeting_folders", "")["result"]["isError"], false);
}

TEST_F(StreamsTest, ANewSessionIsRefusedOnlyWhenEverySessionIsInUse) {
  auto listen = [&](const std::string& session) {
    auto c = std::make_unique<RawConnection>(port_);
    c->send(request("GET", "/mcp", host() + "Accept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n"));
    c->read_until("data: \n\n");
    return c;
  };
  std::vector<std::string> open;
  std::vector<std::unique_ptr<RawConnection>> streams;
  const std::string idle = initialize();
  open.push_back(idle);
  for (std::size_t i = 1; i < MAX_SESSIONS; ++i) {
    clock_.advance(std::chrono::seconds(1));
    open.push_back(initialize());
    streams.push_back(listen(open.back()));
  }
  clock_.advance(std::chrono::seconds(1));
  // The one session without a stream goes, however recently it was used.
  ASSERT_EQ(post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", idle).status, 200);
  const std::string newest = initialize();
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", idle).status, 404);
  streams.push_back(listen(newest));

  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
  const auto refused = post(init);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Service Unavailable: too many open MCP sessions (at most 32); end one or try again later");
  EXPECT_EQ(raw_request(port_, request("DELETE", "/mcp", host() + "Mcp-Session-Id: " + open[1] + "\r\n")).status, 200);
  EXPECT_EQ(post(init).status, 200);
}

// One client's streams must not leave a new client unanswered: a GET for a
// stream someone is already writing takes it over.
TEST_F(StreamsTest, SeventyStreamsOfOneSessionKeepOneOpenAndANewClientIsAnswered) {
  session_ = initialize();
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 70; ++i) {
    streams.push_back(std::make_unique<RawConnection>(port_));
    streams.back()->send(
        request("GET", "/mcp", host() + "Accept: text/event-stream\r\nMcp-Session-Id: " + session_ + "\r\n"));
    ASSERT_NE(streams.back()->read_until("data: \n\n").find("id: 0_0"), std::string::npos) << i;
  }
  for (int i = 0; i < 69; ++i) {
    streams[static_cast<std::size_t>(i)]->read_all();
    EXPECT_TRUE(streams[static_cast<std::size_t>(i)]->closed()) << i;
  }
  const std::string other = initialize();
  EXPECT_EQ(call_tool(other, "list_meeting_folders", "")["result"]["isError"], false);
  // The latest stream is the session's: it still gets what the session sends.
  EXPECT_FALSE(streams.back()->closed());
}

TEST_F(StreamsTest, SilentConnectionsLeaveANewClientAnswered) {
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(std::make_unique<RawConnection>(port_));
  const std::string session = initialize();
  EXPECT_EQ(call_tool(session, "list_meeting_folders", "")["result"]["isError"], false);
}

// The sessions object on its own, with one session opened and its
// initialize answer read.
struct OneSession {
  OneSession() {
    context->config = std::make_shared<config::Config>();
    context->clock = &clock;
    auto opened = std::get<McpSessions::Reply>(sessions.post(
        std::nullopt, std::nullopt,
        Json::parse(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})")));
    id = opened.new_session_id;
    while (sessions.next(*opened.stream).kind != McpSessions::Event::Closed) {
    }
  }
  testing::TempHome home;
  ManualClock clock;
  std::shared_ptr<McpContext> context = std::make_shared<McpContext>();
  McpSessions sessions{context, clock};
  std::string id;
};

std::string tool_call(int id) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"list_meeting_folders"}}}})", id);
}

// The first event a client resuming after `last_event_id` gets, or the
// status of the refusal.
std::string resumed_event(McpSessions& sessions, const std::string& session, std::string_view last_event_id) {
  auto opened = sessions.open_stream(session, std::nullopt, std::string(last_event_id));
  if (const auto* refused = std::get_if<Refusal>(&opened)) return fmt::format("refused {}", refused->status);
  auto cursor = std::get<McpSessions::Cursor>(std::move(opened));
  return sessions.next(cursor).bytes;
}

// Answers nobody reads never hold a tool thread: calls end at once whoever
// reads them, the calls of another session are answered meanwhile, and once
// the clients are gone the session keeps only the newest SESSION_QUEUE_LIMIT
// unread answers for a client that comes back.
TEST(SessionQueue, AnswersNobodyReadsLeaveEveryToolThreadFreeAndTheNewestAreKept) {
  OneSession one;
  McpSessions& sessions = one.sessions;
  constexpr std::size_t kUnread = SESSION_QUEUE_LIMIT + 2 * TOOL_THREADS;
  std::vector<McpSessions::Cursor> cursors;
  std::vector<uint64_t> streams;  // each call's stream, as its event ids name it
  for (std::size_t i = 1; i <= kUnread; ++i) {
    auto reply = std::get<McpSessions::Reply>(
        sessions.post(one.id, std::nullopt, Json::parse(tool_call(static_cast<int>(i)))));
    // The client reads the priming event, which names the stream, and no more.
    const std::string priming = sessions.next(*reply.stream).bytes;
    streams.push_back(parse_event_id(priming.substr(4, priming.find('\n') - 4))->stream);
    cursors.push_back(*reply.stream);
  }
  ASSERT_TRUE(
      testing::eventually([&] { return sessions.queued_answers(one.id) == kUnread; }, std::chrono::seconds(30)));

  auto opened = std::get<McpSessions::Reply>(sessions.post(
      std::nullopt, std::nullopt,
      Json::parse(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})")));
  while (sessions.next(*opened.stream).kind != McpSessions::Event::Closed) {
  }
  const std::string other = opened.new_session_id;
  auto call = std::get<McpSessions::Reply>(sessions.post(other, std::nullopt, Json::parse(tool_call(1))));
  std::string answer;
  for (auto e = sessions.next(*call.stream); e.kind != McpSessions::Event::Closed; e = sessions.next(*call.stream)) {
    answer += e.bytes;
  }
  EXPECT_NE(answer.find(R"(data: {"jsonrpc":"2.0","id":1,"result":)"), std::string::npos) << answer;

  // The clients go, the first first.
  for (const auto& cursor : cursors) sessions.detach(cursor);
  EXPECT_EQ(sessions.queued_answers(one.id), SESSION_QUEUE_LIMIT);
  const auto resume = [&](std::size_t call) {
    return resumed_event(sessions, one.id, fmt::format("{}_0", streams[call]));
  };
  EXPECT_NE(resume(kUnread - 1).find(fmt::format(R"("id":{},"result")", kUnread)), std::string::npos);
  EXPECT_NE(resume(kUnread - SESSION_QUEUE_LIMIT).find("event: message"), std::string::npos);
  // Older answers are gone: a client asking for them is refused.
  EXPECT_EQ(resume(kUnread - SESSION_QUEUE_LIMIT - 1), "refused 404");
  EXPECT_EQ(resume(0), "refused 404");
}

// A stream its connection wrote whole, and whose every byte the client's side
// of the transport acknowledged, is kept for nobody: however many calls a
// session makes, it keeps none of their answers, with the clock standing
// still. One not acknowledged, or not taken whole, is kept for a client that
// may still ask for it.
TEST(SessionQueue, AnswersDeliveredAndAcknowledgedAreNotKept) {
  OneSession one;
  McpSessions& sessions = one.sessions;
  const std::size_t before = sessions.kept_event_bytes(one.id);
  const auto call = [&](int id) {
    return *std::get<McpSessions::Reply>(sessions.post(one.id, std::nullopt, Json::parse(tool_call(id)))).stream;
  };
  const auto read_whole = [&](McpSessions::Cursor& cursor) {
    while (sessions.next(cursor).kind != McpSessions::Event::Closed) {
    }
  };
  for (int id = 1; id <= 500; ++id) {
    auto cursor = call(id);
    read_whole(cursor);
    sessions.detach(cursor, true);
    ASSERT_EQ(sessions.kept_event_bytes(one.id), before) << id;
  }

  auto unacknowledged = call(501);
  read_whole(unacknowledged);
  sessions.detach(unacknowledged, false);
  const std::size_t kept = sessions.kept_event_bytes(one.id);
  EXPECT_GT(kept, before);

  auto partly = call(502);
  const std::string priming = sessions.next(partly).bytes;  // and no more
  ASSERT_TRUE(testing::eventually([&] { return sessions.queued_answers(one.id) == 1; }));
  sessions.detach(partly, true);
  EXPECT_GT(sessions.kept_event_bytes(one.id), kept);
  const std::string stream = priming.substr(4, priming.find('_') - 4);
  EXPECT_NE(resumed_event(sessions, one.id, stream + "_0").find(R"("id":502,"result")"), std::string::npos);
}

// Tool answers are appended to a stream while its connection reads it; many
// calls from several threads at once are what a checker of data races needs
// to see that the two never touch the events unguarded.
TEST(McpServerThreaded, ThreeHundredToolCallsFromFourThreadsEachGetTheirAnswer) {
  OneSession one;
  McpSessions& sessions = one.sessions;
  const std::string& id = one.id;
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 75;
  std::vector<int> answered(kThreads, 0);
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        const int call = t * kCallsEach + i + 1;
        auto reply = std::get<McpSessions::Reply>(sessions.post(
            id, std::nullopt,
            Json::parse(fmt::format(
                R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"list_meeting_folders"}}}})", call))));
        std::string answer;
        for (auto e = sessions.next(*reply.stream); e.kind != McpSessions::Event::Closed;
             e = sessions.next(*reply.stream)) {
          if (e.kind == McpSessions::Event::Message) answer += e.bytes;
        }
        sessions.detach(*reply.stream);
        if (answer.find(fmt::format(R"(data: {{"jsonrpc":"2.0","id":{},"result":)", call)) != std::string::npos) {
          ++answered[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answered[static_cast<std::size_t>(t)], kCallsEach) << t;
}

// The idle threads of a burst go as the server's clock moves on.
TEST(SessionThreads, IdleThreadsOfAWatchedPoolGoAfterTwoSweeps) {
  ManualClock clock;
  auto context = std::make_shared<McpContext>();
  context->config = std::make_shared<config::Config>();
  context->clock = &clock;
  McpSessions sessions(context, clock);
  auto pool = std::make_shared<WarmPool>("test-pool", 4);
  std::latch both(2);
  for (int i = 0; i < 2; ++i) pool->enqueue([&] { both.arrive_and_wait(); });
  ASSERT_TRUE(testing::eventually([&] { return pool->idle_threads() == 2; }, std::chrono::seconds(30)));
  sessions.retire_idle_threads_of(pool);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(pool->threads(), 2u);
  // Which sweep lets them go is the pool's own rule; here the reaper only has
  // to keep sweeping while the pool has threads.
  EXPECT_TRUE(testing::eventually(
      [&] {
        clock.advance(IDLE_THREAD_SWEEP);
        return pool->threads() == 0;
      },
      std::chrono::seconds(30)));
}

TEST(EventIds, ReadBackOnlyTheServersOwnForm) {
  struct Case {
    std::string text;
    std::optional<std::pair<uint64_t, uint64_t>> id;
  };
  for (const Case& c : {Case{"2_1", std::pair<uint64_t, uint64_t>{2, 1}}, Case{"0_0", std::pair<uint64_t, uint64_t>{0, 0}},
                        Case{"2-1", std::nullopt}, Case{"_1", std::nullopt}, Case{"2_", std::nullopt},
                        Case{"2_1x", std::nullopt}, Case{"-2_1", std::nullopt},
                        Case{"99999999999999999999_1", std::nullopt}}) {
    const auto parsed = parse_event_id(c.text);
    EXPECT_EQ(parsed.has_value(), c.id.has_value()) << c.text;
    if (parsed && c.id) {
      EXPECT_EQ(std::pair(parsed->stream, parsed->index), *c.id) << c.text;
    }
  }
}

}  // namespace
}  // namespace orlavine::mcp
