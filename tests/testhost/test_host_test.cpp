/*
 * Drives a running TestHost through real HTTP requests. The fixture starts a new host for each
 * test, with its own port and token, and a small command handler behind it. The tests follow a
 * call to the handler and back, check which requests are turned away, look into the served entry
 * document and read the event stream from a second thread.
 */
#include "testhost/test_host.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "context/context.h"

namespace orlavine::testhost {
namespace {

using platform::CommandCall;
using platform::Reply;

class TestHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.set_command_handler([](const CommandCall& call, Reply& reply) {
      // Given as text, not as a Json value, whose object keys would come out sorted.
      if (call.name == "ordered") return reply.ok_text(R"({"zeta":1,"alpha":{"b":2,"a":3}})");
      // False means the name is unknown here, and the caller gets a "not found" error in the
      // envelope.
      if (call.name != "echo") return false;
      reply.ok(Json{{"args", call.args}, {"window", call.window}});
      return true;
    });
    ASSERT_TRUE(host_.start());
  }

  httplib::Result post(const std::string& body, httplib::Headers headers) {
    httplib::Client client("127.0.0.1", host_.port());
    return client.Post("/invoke", headers, body, "application/json");
  }
  httplib::Headers own(httplib::Headers extra = {}) {
    // Adds the valid token to whatever else a case sends, so that a refusal can only come from the
    // other headers.
    extra.emplace("X-Orlavine-Token", host_.token());
    return extra;
  }

  TestHost host_{context::app_context().shell_config()};
};

TEST_F(TestHostTest, CallReachesTheDispatcherAndItsReplyComesBack) {
  auto res = post(R"({"kind":"invoke","name":"echo","args":{"x":[1,"</script>"]}})",
                  own({{"X-Orlavine-Window", "widget"}, {"Origin", host_.origin()}}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body), (Json{{"ok", true}, {"value", {{"args", {{"x", {1, "</script>"}}}}, {"window", "widget"}}}}));

  // Also covers a message without "kind", which counts as "invoke".
  auto missing = post(R"({"name":"echo_"})", own());
  ASSERT_TRUE(missing);
  EXPECT_EQ(Json::parse(missing->body), (Json{{"ok", false}, {"value", "Command echo_ not found"}}));

  // The reply's text comes through as the body wrote it, keys unsorted.
  auto ordered = post(R"({"name":"ordered"})", own());
  ASSERT_TRUE(ordered);
  // Compares the raw body, since parsing it would lose the key order under test.
  EXPECT_EQ(ordered->body, R"({"ok":true,"value":{"zeta":1,"alpha":{"b":2,"a":3}}})");

  // The "shell" kind goes to the page operations; the fixture's handler does not know this name.
  auto version = post(R"({"kind":"shell","name":"app.getVersion"})", own());
  ASSERT_TRUE(version);
  EXPECT_EQ(Json::parse(version->body), (Json{{"ok", true}, {"value", "0.2.3"}}));
}

TEST_F(TestHostTest, RefusesCallsWithoutTheTokenOrFromElsewhere) {
  const std::string body = R"({"name":"echo"})";
  const std::string port = std::to_string(host_.port());
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  // The 401 rows have a good Host and no Origin, so they get as far as the token check; the 403
  // rows carry the right token. The wrong token has the full length and fails on its bytes, the
  // short one on its size.
  const Case table[] = {
      {"no token", {}, 401},
      {"wrong token", {{"X-Orlavine-Token", std::string(host_.token().size(), '0')}}, 401},
      {"short token", {{"X-Orlavine-Token", host_.token().substr(1)}}, 401},
      {"foreign origin", own({{"Origin", "https://example.com"}}), 403},
      {"origin on another port", own({{"Origin", "http://127.0.0.1:1"}}), 403},
      {"null origin", own({{"Origin", "null"}}), 403},
      {"rebound host name", own({{"Host", "attacker.example:" + port}}), 403},
      {"host on another port", own({{"Host", "127.0.0.1:1"}}), 403},
  };
  for (const auto& c : table) {
    auto res = post(body, c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
  }
  // The same kind of override with an accepted name, showing that a changed Host alone is not what
  // gets refused.
  EXPECT_EQ(post(body, own({{"Host", "localhost:" + port}}))->status, 200);
}

TEST_F(TestHostTest, EntryDocumentNeedsTheTokenAndCarriesTheBridge) {
  httplib::Client client("127.0.0.1", host_.port());
  auto without = client.Get("/index.html");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->status, 401);

  auto page = client.Get("/index.html?token=" + host_.token() + "&label=callprompt");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("__ORLAVINE__"), std::string::npos);
  // The label from the query has to reach the injected script.
  EXPECT_NE(page->body.find(R"("label":"callprompt")"), std::string::npos);
  const std::string csp = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("script-src 'self' 'nonce-"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);

  // Sent without a token and still 404: the file is looked up first, and only the entry document
  // asks for the token.
  EXPECT_EQ(client.Get("/no-such-file")->status, 404);
}

TEST_F(TestHostTest, EventsStreamToTheirWindows) {
  std::string received;
  std::mutex m;
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", host_.port());
    client.Get("/events?token=" + host_.token() + "&label=widget", [&](const char* data, size_t n) {
      std::lock_guard lock(m);
      received.append(data, n);
      // Returning false ends the request. The search covers all the text so far, as a piece may
      // end in the middle of an event.
      return received.find("\"last\"") == std::string::npos;
    });
  });
  // Emit until the stream is open and the last event has gone through.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < end;) {
    {
      std::lock_guard lock(m);
      if (received.find("\"last\"") != std::string::npos) break;
      // Events emitted before the stream is registered are lost, so nothing is sent until its
      // opening comment has arrived.
      if (received.find(": open") != std::string::npos) {
        ASSERT_TRUE(host_.emit_to("main", "only:main", 1));
        ASSERT_TRUE(host_.emit("session:changed", "20250101-000000-000"));
        // Must come last: all events for a stream share one queue, so once this one arrives, a
        // misdirected "only:main" would have arrived before it. Later rounds may repeat the three
        // events, which the checks below allow.
        ASSERT_TRUE(host_.emit_to("widget", "last", nullptr));
      }
    }
    // Sleeps with the mutex released, so that the reader can append.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // After the join only this thread touches the received text, so the checks need no lock.
  reader.join();
  EXPECT_NE(received.find(R"(data: {"event":"session:changed","payload":"20250101-000000-000"})"), std::string::npos);
  EXPECT_EQ(received.find("only:main"), std::string::npos);
}

}  // namespace
}  // namespace orlavine::testhost
