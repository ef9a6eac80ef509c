// Requests of the revision without sessions (2026-07-28): each POST stands
// alone, its headers must say what its body says, and a request that belongs
// to an open session stays in it.
#include <gtest/gtest.h>

#include "fixture_library.h"
#include "mcp/identity.h"
#include "mcp/sessions.h"
#include "mcp/stateless.h"
#include "mcp_fixture.h"

namespace orlavine::mcp {
namespace {

using testing::RawConnection;

constexpr std::string_view kModern = "2026-07-28";
constexpr const char* kMeeting = "20250305-143000-500";

class StatelessTest : public McpServerTest {
 protected:
  void SetUp() override {
    McpServerTest::SetUp();
    for (const auto& m : testing::small_library()) testing::write_meeting(m);
  }

  // A request as the modern clients send it: the version, method and tool
  // name in headers and the version again in the body's _meta.
  static std::string body(int id, std::string_view method, std::string_view params = {},
                          std::string_view version = kModern) {
    return fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{{{}"_meta":{{"io.modelcontextprotocol/protocolVersion":"{}",)"
        R"("io.modelcontextprotocol/clientCapabilities":{{}}}}}}}})",
        id, method, params.empty() ? "" : std::string(params) + ",", version);
  }
  static std::string headers(std::string_view method, std::string_view name = {}, std::string_view version = kModern) {
    std::string h = fmt::format("MCP-Protocol-Version: {}\r\nMcp-Method: {}\r\n", version, method);
    if (!name.empty()) h += fmt::format("Mcp-Name: {}\r\n", name);
    return h;
  }
  testing::RawResponse modern(std::string_view method, std::string_view params = {}, std::string_view name = {}) const {
    return post(body(1, method, params), {}, headers(method, name));
  }
  std::string call_request(std::string_view tool, std::string_view arguments, std::string_view name_header) const {
    const std::string b = body(4, "tools/call", fmt::format(R"("name":"{}","arguments":{})", tool, arguments));
    return request("POST", "/mcp",
                   host() + fmt::format("Accept: {}\r\nContent-Type: application/json\r\n", kBothAccepted) +
                       headers("tools/call", name_header),
                   b);
  }
  bool summarizing() { return !session::lock_session_manager(*sessions_)->summarizing.empty(); }
  // Starts a note on `call` while the service holds every request, and reads
  // the head of its answer stream.
  void start_held_summary(RawConnection& call) {
    service_.hold();
    call.send(call_request("generate_summary", fmt::format(R"({{"meeting_id":"{}"}})", kMeeting), "generate_summary"));
    ASSERT_TRUE(service_.wait_for_in_flight(1));
    EXPECT_NE(call.read_until("\r\n\r\n").find("text/event-stream"), std::string::npos);
  }
};

TEST_F(StatelessTest, DiscoversListsAndCallsToolsWithoutASession) {
  const auto discover = modern("server/discover");
  ASSERT_EQ(discover.status, 200);
  EXPECT_EQ(discover.header("content-type"), "application/json");
  EXPECT_EQ(discover.header("mcp-session-id"), "");
  const OrderedJson discovered = OrderedJson::parse(discover.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : discovered["result"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"resultType", "supportedVersions", "capabilities", "instructions", "ttlMs",
                                            "cacheScope", "_meta"}));
  const Json result = Json::parse(discover.body)["result"];
  EXPECT_EQ(result["resultType"], "complete");
  EXPECT_EQ(result["supportedVersions"],
            Json::parse(R"(["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"])"));
  EXPECT_EQ(result["capabilities"], Json::parse(R"({"tools":{}})"));
  EXPECT_EQ(result["instructions"], std::string(SERVER_INSTRUCTIONS));
  EXPECT_EQ(result["ttlMs"], LISTING_TTL.count());
  EXPECT_EQ(result["cacheScope"], "public");
  EXPECT_EQ(result["_meta"], Json::parse(
                                 R"({"io.modelcontextprotocol/serverInfo":{"name":"orlavine","title":"orlavine","version":"0.2.3"}})"));

  // The same tools and texts as in a session.
  const std::string session = initialize();
  const Json listed = Json::parse(modern("tools/list").body)["result"];
  EXPECT_EQ(listed["tools"], message_of(post(R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})", session))["result"]["tools"]);
  EXPECT_EQ(listed["resultType"], "complete");
  EXPECT_EQ(listed["ttlMs"], LISTING_TTL.count());
  EXPECT_EQ(listed["cacheScope"], "public");
  EXPECT_EQ(listed["_meta"], result["_meta"]);

  const Json in_session = call_tool(session, "get_meetings", fmt::format(R"({{"meeting_ids":["{}"]}})", kMeeting));
  // The tool name as plain text and in the header's Base64 form.
  for (const std::string name : {"get_meetings", "=?base64?Z2V0X21lZXRpbmdz?="}) {
    const auto answer = testing::raw_request(
        port_, call_request("get_meetings", fmt::format(R"({{"meeting_ids":["{}"]}})", kMeeting), name));
    ASSERT_EQ(answer.status, 200) << name << answer.body;
    EXPECT_EQ(answer.header("content-type"), "text/event-stream");
    EXPECT_TRUE(answer.body.starts_with("event: message\ndata: ")) << answer.body;  // no priming, no ids
    const Json called = message_of(answer);
    EXPECT_EQ(called["id"], 4);
    EXPECT_EQ(called["result"]["content"], in_session["result"]["content"]) << name;
    EXPECT_EQ(called["result"]["isError"], false);
    EXPECT_EQ(called["result"]["resultType"], "complete");
  }
  EXPECT_EQ(server_->session_count(), 1u);  // only the one opened above
}

TEST_F(StatelessTest, RefusesHeadersThatDoNotSayWhatTheBodySays) {
  const std::string meta_of_2025 = body(1, "tools/list", {}, "2025-11-25");
  struct Case {
    std::string name, body, headers;
    int status, code;
    std::string message;
  };
  const std::string list = body(1, "tools/list");
  const std::string call = body(1, "tools/call", R"("name":"list_meeting_folders")");
  const std::string version = "MCP-Protocol-Version: 2026-07-28\r\n";
  const Case cases[] = {
      {"no Mcp-Method", list, version, 400, -32020,
       "Header mismatch: the Mcp-Method header is missing; the body says \"tools/list\""},
      {"another Mcp-Method", list, headers("tools/call"), 400, -32020,
       "Header mismatch: the Mcp-Method header says \"tools/call\" but the body says \"tools/list\""},
      {"Mcp-Method of another case", list, headers("Tools/List"), 400, -32020,
       "Header mismatch: the Mcp-Method header says \"Tools/List\" but the body says \"tools/list\""},
      {"no Mcp-Name on a call", call, headers("tools/call"), 400, -32020,
       "Header mismatch: the Mcp-Name header is missing; the body says \"list_meeting_folders\""},
      {"another Mcp-Name", call, headers("tools/call", "delete_folder"), 400, -32020,
       "Header mismatch: the Mcp-Name header says \"delete_folder\" but the body says \"list_meeting_folders\""},
      {"Base64 outside its alphabet", call, headers("tools/call", "=?base64?***?="), 400, -32020,
       "Header mismatch: the Mcp-Name header holds Base64 with characters outside its alphabet (A-Z, a-z, 0-9, +, / "
       "and = at the end)"},
      {"unpadded Base64", call, headers("tools/call", "=?base64?bGlzdF9tZWV0aW5nX2ZvbGRlcnM?="), 400, -32020,
       "Header mismatch: the Mcp-Name header holds Base64 of 27 characters; it must be padded with = to a multiple "
       "of 4"},
      {"Base64 in upper case", call, headers("tools/call", "=?BASE64?bGlzdF9tZWV0aW5nX2ZvbGRlcnM=?="), 400, -32020,
       "Header mismatch: the Mcp-Name header starts with \"=?BASE64?\"; Base64 values start with \"=?base64?\", in "
       "lower case"},
      {"another version in _meta", meta_of_2025, headers("tools/list"), 400, -32020,
       "Header mismatch: the MCP-Protocol-Version header says \"2026-07-28\" but the body's "
       "io.modelcontextprotocol/protocolVersion is \"2025-11-25\""},
      {"no version in _meta", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", headers("tools/list"), 400, -32020,
       "Header mismatch: the MCP-Protocol-Version header says \"2026-07-28\" but the body's "
       "io.modelcontextprotocol/protocolVersion is null"},
      {"a version it does not know", body(1, "tools/list", {}, "2099-01-01"), headers("tools/list", {}, "2099-01-01"),
       400, -32022, "Unsupported protocol version"},
      {"ping is gone", body(1, "ping"), headers("ping"), 404, -32601, "Method not found"},
      {"no resources", body(1, "resources/list"), headers("resources/list"), 404, -32601, "Method not found"},
  };
  for (const Case& c : cases) {
    const auto r = post(c.body, {}, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.header("content-type"), "application/json") << c.name;
    const Json answer = Json::parse(r.body);
    EXPECT_EQ(answer["id"], 1) << c.name;
    EXPECT_EQ(answer["error"]["code"], c.code) << c.name;
    EXPECT_EQ(answer["error"]["message"], c.message) << c.name;
    if (c.code == -32022) {
      EXPECT_EQ(answer["error"]["data"]["requested"], "2099-01-01");
      EXPECT_EQ(answer["error"]["data"]["supported"].back(), "2026-07-28");
    }
  }
  // Notifications and responses need no answer.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", {}, version).status,
            202);
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"result":{}})", {}, version).status, 202);
  EXPECT_EQ(server_->session_count(), 0u);
}

// The revision without sessions ignores Mcp-Session-Id: its request is served
// on its own even when it names an open session of an earlier revision, and
// that session goes on. A session opened in its own revision keeps its requests.
TEST_F(StatelessTest, AModernRequestIgnoresTheIdOfALegacySessionAndASessionOfItsRevisionKeepsItsRequests) {
  const std::string session = initialize("2025-06-18");
  const std::string modern_header = "MCP-Protocol-Version: 2026-07-28\r\n";
  const auto alone = post(body(3, "tools/list"), session, headers("tools/list"));
  EXPECT_EQ(alone.status, 200);
  EXPECT_EQ(alone.header("content-type"), "application/json");
  EXPECT_EQ(alone.header("mcp-session-id"), "");
  const Json listed = Json::parse(alone.body);
  EXPECT_EQ(listed["result"]["resultType"], "complete");
  EXPECT_FALSE(listed["result"]["tools"].empty());
  const auto called = post(body(4, "tools/call", R"("name":"list_meeting_folders","arguments":{})"), session,
                           headers("tools/call", "list_meeting_folders"));
  EXPECT_EQ(called.status, 200);
  EXPECT_EQ(called.header("mcp-session-id"), "");
  EXPECT_EQ(message_of(called)["result"]["isError"], false) << called.body;
  // A version this server does not know stays with the session it names, which refuses it.
  const auto unknown = post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", session, "MCP-Protocol-Version: 2099-01-01\r\n");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Bad Request: Unsupported MCP-Protocol-Version: 2099-01-01");
  // The session answers its own requests as before.
  EXPECT_EQ(message_of(post(R"({"jsonrpc":"2.0","id":5,"method":"ping"})", session)),
            Json::parse(R"({"jsonrpc":"2.0","id":5,"result":{}})"));
  const std::string modern_session = initialize("2026-07-28");
  const auto answered = post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", modern_session, modern_header);
  EXPECT_EQ(answered.header("content-type"), "text/event-stream");
  EXPECT_EQ(message_of(answered), Json::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})"));
  // A session id that names no open session is no session at all.
  const auto stale = post(body(3, "tools/list"), "no-such-session", headers("tools/list"));
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.header("content-type"), "application/json");
  // Legacy versions keep needing a session, and an initialize opens one whatever the header says.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})", {}, "MCP-Protocol-Version: 2025-06-18\r\n").body,
            "Bad Request: Session ID is required");
  const auto opened = post(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2026-07-28","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
      {}, modern_header);
  EXPECT_NE(opened.header("mcp-session-id"), "");
  EXPECT_EQ(message_of(opened)["result"]["protocolVersion"], "2026-07-28");
  EXPECT_EQ(server_->session_count(), 3u);
}

TEST_F(StatelessTest, ClosingTheAnswerStreamStopsTheCall) {
  {
    RawConnection call(port_);
    start_held_summary(call);
  }  // the client gives the request up
  ASSERT_TRUE(summarizing());
  // The stream notices at its next look at the connection.
  EXPECT_TRUE(eventually([&] {
    clock_.advance(LIVENESS_CHECK);
    return !summarizing();
  }));
  service_.release();
}

// A stream its client resets before the first look at the connection still
// has its call stopped at that look.
TEST_F(StatelessTest, AStreamResetBeforeTheFirstLookStopsItsCallAtThatLook) {
  RawConnection call(port_);
  start_held_summary(call);
  ASSERT_TRUE(clock_.wait_for_sleepers(2));  // the stream's wait and the session reaper
  call.reset();
  ASSERT_TRUE(summarizing());
  clock_.advance(LIVENESS_CHECK);
  EXPECT_TRUE(eventually([&] { return !summarizing(); }));
  service_.release();
}

// Calls that wait on the service have threads of their own: with every one of
// them waiting and more such calls queued behind, reads of the library and the
// recording status are answered.
TEST_F(StatelessTest, LocalReadsAnswerWhileEveryServiceThreadWaits) {
  // The HTTP library sets up state of its own at the first requests a process
  // serves, in a way ThreadSanitizer cannot see ordered when those come at
  // once; one request first keeps this test about the lanes.
  const auto status = call_request("get_recording_status", "{}", "get_recording_status");
  ASSERT_EQ(message_of(testing::raw_request(port_, status))["result"]["isError"], false);
  service_.hold();
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (std::size_t i = 0; i < SERVICE_TOOL_THREADS + 2; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(port_));
    waiting.back()->send(call_request("query_meetings", R"({"query":"o que foi decidido?"})", "query_meetings"));
  }
  ASSERT_TRUE(service_.wait_for_in_flight(SERVICE_TOOL_THREADS));
  struct Read {
    std::string tool, arguments;
  };
  for (const Read& r : {Read{"get_recording_status", "{}"}, Read{"list_meetings", "{}"},
                        Read{"search_transcripts", R"({"keywords":["bom dia"]})"}}) {
    const Json answer = message_of(testing::raw_request(port_, call_request(r.tool, r.arguments, r.tool)));
    EXPECT_EQ(answer["result"]["isError"], false) << r.tool << " " << answer;
  }
  service_.release();
  for (auto& c : waiting) EXPECT_NE(c->read_all().find("event: message"), std::string::npos);
}

TEST(HeaderValues, DecodeTheBase64FormAndSayWhatIsWrongWithAValueThatIsNone) {
  struct Case {
    std::string value;
    std::string decoded;  // or, after "!", the error
  };
  const Case cases[] = {
      {"tools/call", "tools/call"},
      {"=?base64?cmVuYW1lX3NwZWFrZXI=?=", "rename_speaker"},
      {"=?base64?w6k=?=", "\xc3\xa9"},
      {"=?base64?" "?=", ""},
      {"=?base64?cmVuYW1l?", "=?base64?cmVuYW1l?"},  // not the encoded form: taken as it is
      {"=?utf-8?cmVuYW1l?=", "=?utf-8?cmVuYW1l?="},
      {"=?base64?cmVuYW1?=", "!holds Base64 of 7 characters; it must be padded with = to a multiple of 4"},
      {"=?base64?cm=uYW1l?=",
       "!holds Base64 with characters outside its alphabet (A-Z, a-z, 0-9, +, / and = at the end)"},
      {"=?BASE64?cmVuYW1l?=", "!starts with \"=?BASE64?\"; Base64 values start with \"=?base64?\", in lower case"},
      {"=?Base64?cmVuYW1l?=", "!starts with \"=?Base64?\"; Base64 values start with \"=?base64?\", in lower case"},
      {"caf\xc3\xa9", "!holds characters a header value may not"},
      {"a\nb", "!holds characters a header value may not"},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_header_value(c.value);
    EXPECT_EQ(decoded.ok() ? *decoded : "!" + decoded.error().short_text(), c.decoded) << c.value;
  }
}

}  // namespace
}  // namespace orlavine::mcp
