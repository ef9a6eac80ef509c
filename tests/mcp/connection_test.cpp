#include <gtest/gtest.h>
#include <fmt/format.h>

#include "fixture_library.h"
#include "mcp_fixture.h"
#include "session/folders.h"
#include "session/store.h"

namespace orlavine::mcp {
namespace {

// One HTTP/1.1 request that leaves the connection open.
std::string keep_alive_post(uint16_t port, std::string_view session, std::string_view body) {
  return fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: {}\r\nContent-Type: application/json\r\n"
      "Mcp-Session-Id: {}\r\nContent-Length: {}\r\n\r\n{}",
      port, kBothAccepted, session, body.size(), body);
}

// A client keeps one connection for a whole session: the server must not
// close it after a handful of requests. Each reply's event is written whole,
// in one chunk.
TEST_F(McpServerTest, OneConnectionServesManyCallsEachReplyInOneChunk) {
  const std::string session = initialize();
  testing::RawConnection c(port_);
  std::size_t seen = 0;
  for (int id = 1; id <= 12; ++id) {
    c.send(keep_alive_post(port_, session, fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", id)));
    const std::string& got = c.read_until(fmt::format("\"id\":{},\"result\":{{}}}}\n\n\r\n0\r\n\r\n", id));
    ASSERT_FALSE(c.closed()) << "closed after " << id - 1 << " requests";
    const std::string reply = got.substr(seen);
    seen = got.size();
    const auto response = testing::parse_response(reply);
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.header("connection"), "close") << id;
    // The reply's event, whole, in one chunk of the body.
    const std::string message = fmt::format("event: message\ndata: {{\"jsonrpc\":\"2.0\",\"id\":{},\"result\":{{}}}}\n\n", id);
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    bool whole = false;
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t eol = body.find("\r\n", at);
      const std::size_t size = std::stoul(body.substr(at, eol - at), nullptr, 16);
      const std::string chunk = body.substr(eol + 2, size);
      if (chunk.size() >= message.size() && chunk.compare(chunk.size() - message.size(), message.size(), message) == 0 &&
          chunk.starts_with("id: ")) {
        whole = true;
      }
      at = eol + 2 + size + 2;
    }
    EXPECT_TRUE(whole) << body;
  }
}

// Two requests a client sends back to back, before the first is answered, are
// both answered in turn on the connection.
TEST_F(McpServerTest, RequestsSentAheadOnOneConnectionAreEachAnswered) {
  const std::string session = initialize();
  testing::RawConnection c(port_);
  c.send(keep_alive_post(port_, session, R"({"jsonrpc":"2.0","id":1,"method":"ping"})") +
         keep_alive_post(port_, session, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  const std::string& got = c.read_until(R"("id":2,"result":{"tools")");
  EXPECT_NE(got.find(R"(data: {"jsonrpc":"2.0","id":1,"result":{}})"), std::string::npos) << got;
  EXPECT_NE(got.find(R"(data: {"jsonrpc":"2.0","id":2,"result":{"tools")"), std::string::npos) << got;
}

// A body that is not read whole is never run, whatever part of it came: the
// request is refused and its connection ends with the refusal, so nothing the
// client sends after it is read as a request.
TEST_F(McpServerTest, ABodyNotReadWholeIsRefusedUnrunAndEndsItsConnection) {
  const testing::FixtureMeeting meeting = testing::small_library()[1];
  testing::write_meeting(meeting);
  const std::string session = initialize();
  const std::string rename = fmt::format(
      R"({{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{{"name":"rename_meeting","arguments":{{"meeting_id":"{}","title":"Renamed"}}}}}})",
      meeting.id);
  const std::string head = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: {}\r\nContent-Type: application/json\r\n"
      "Mcp-Session-Id: {}\r\n",
      port_, kBothAccepted, session);
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n" + fmt::format("{:x}\r\n", rename.size()) +
                              rename + "\r\n";
  struct Case {
    std::string name, bytes;
    bool stops_sending;  // the client's end of the stream comes where the rest should
  };
  const Case cases[] = {
      {"fewer bytes than its length", head + fmt::format("Content-Length: {}\r\n\r\n", rename.size() + 40) + rename,
       true},
      {"chunks that stop before the last", chunked, true},
      {"a chunk size that is no number", chunked + "zz\r\n", false},
  };
  for (const Case& c : cases) {
    testing::RawConnection connection(port_);
    connection.send(c.bytes);
    if (c.stops_sending) connection.stop_sending();
    const std::string& raw = connection.read_all();
    EXPECT_TRUE(connection.closed()) << c.name;
    // A client that has closed its side still reads the refusal.
    const auto r = testing::parse_response(raw);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, "Bad Request: the request body could not be read whole") << c.name;
    EXPECT_EQ(r.header("connection"), "close") << c.name;
  }
  EXPECT_EQ(session::load_session_record(meeting.id)->title, meeting.title);
  // The session and the server go on.
  EXPECT_EQ(call_tool(session, "list_meeting_folders", "")["result"]["isError"], false);
}

// A body announced larger than the limit is refused as soon as its head is
// read, whatever the client sends after it or however long it waits: a
// length past 64 bits, or a chunk size that alone or with those before it
// passes the limit. The client still reads the refusal, and nothing runs.
TEST_F(McpServerTest, ABodyAnnouncedPastTheLimitIsRefusedAtOnce) {
  const testing::FixtureMeeting meeting = testing::small_library()[1];
  testing::write_meeting(meeting);
  const std::string session = initialize();
  const std::string rename = fmt::format(
      R"({{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{{"name":"rename_meeting","arguments":{{"meeting_id":"{}","title":"Renamed"}}}}}})",
      meeting.id);
  const std::string head = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: {}\r\nContent-Type: application/json\r\n"
      "Mcp-Session-Id: {}\r\n",
      port_, kBothAccepted, session);
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string limit_chunk = fmt::format("400000\r\n{}\r\n", std::string(4194304, ' '));
  struct Case {
    std::string name, bytes;
  };
  const Case cases[] = {
      {"a length past 64 bits", head + "Content-Length: 99999999999999999999999\r\n\r\n" + rename},
      {"the largest 64-bit length", head + "Content-Length: 18446744073709551615\r\n\r\n" + rename},
      {"one byte past the limit, not sent", head + "Content-Length: 4194305\r\n\r\n" + rename},
      {"a chunk of 2^48 bytes", chunked + "ffffffffffff\r\n" + rename},
      {"a chunk size of more digits than 64 bits hold", chunked + std::string(40, 'f') + "\r\n" + rename},
      {"a chunk past the limit after one that fills it", chunked + limit_chunk + "1\r\n" + rename},
      // Read as the library reads them: past the limit too.
      {"a length with a plus sign", head + "Content-Length: +4194305\r\n\r\n" + rename},
      {"a length listed twice", head + "Content-Length: 4194305, 4194305\r\n\r\n" + rename},
      {"a negative length", head + "Content-Length: -5\r\n\r\n" + rename},
      {"a chunk size after a blank", chunked + " 400001\r\n" + rename},
      {"a chunk size after 0x", chunked + "0x400001\r\n" + rename},
      {"a chunk size with a plus sign", chunked + "+400001\r\n" + rename},
      {"a negative chunk size", chunked + "-2\r\n" + rename},
  };
  for (const Case& c : cases) {
    testing::RawConnection connection(port_);
    connection.send(c.bytes);  // and nothing more: the rest never comes
    const std::string& raw = connection.read_all();
    EXPECT_TRUE(connection.closed()) << c.name;
    const auto r = testing::parse_response(raw);
    EXPECT_EQ(r.status, 413) << c.name;
    EXPECT_EQ(r.body, "Payload Too Large: request body exceeds 4194304 bytes") << c.name;
    EXPECT_EQ(r.header("connection"), "close") << c.name;
  }
  EXPECT_EQ(session::load_session_record(meeting.id)->title, meeting.title);
  // Chunks that fill the limit exactly are read, and leading zeros of a size are no size.
  const std::string padded = rename + std::string(4194304 - rename.size(), ' ');
  testing::RawConnection filled(port_);
  filled.send(chunked + fmt::format("0000000000000000000000{:x}\r\n{}\r\n0\r\n\r\n", padded.size(), padded));
  EXPECT_NE(filled.read_until("Renamed").find("Renamed"), std::string::npos);
  EXPECT_EQ(session::load_session_record(meeting.id)->title, "Renamed");
}

// A Content-Length within the limit that is no plain length is read by the
// library as some number, not always the one it seems to say: such a request
// is refused at once, unrun, and its connection ends. The same length listed
// twice is one length.
TEST_F(McpServerTest, ALengthThatIsNoPlainLengthIsRefusedAtOnce) {
  const testing::FixtureMeeting meeting = testing::small_library()[1];
  testing::write_meeting(meeting);
  const std::string session = initialize();
  const auto rename = [&](std::string_view title) {
    return fmt::format(
        R"({{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{{"name":"rename_meeting","arguments":{{"meeting_id":"{}","title":"{}"}}}}}})",
        meeting.id, title);
  };
  const std::string head = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: {}\r\nContent-Type: application/json\r\n"
      "Mcp-Session-Id: {}\r\n",
      port_, kBothAccepted, session);
  const std::size_t n = rename("Renamed").size();
  for (const std::string& length : {fmt::format("+{}", n), fmt::format("{}, {}", n, n + 1), fmt::format("{}x", n),
                                   std::string("x"), std::string("-0")}) {
    testing::RawConnection connection(port_);
    connection.send(head + "Content-Length: " + length + "\r\n\r\n" + rename("Renamed"));
    const std::string& raw = connection.read_all();
    EXPECT_TRUE(connection.closed()) << length;
    const auto r = testing::parse_response(raw);
    EXPECT_EQ(r.status, 400) << length;
    EXPECT_EQ(r.body, "Bad Request: Invalid Content-Length header") << length;
  }
  EXPECT_EQ(session::load_session_record(meeting.id)->title, meeting.title);
  testing::RawConnection listed(port_);
  listed.send(head + fmt::format("Content-Length: {}, {}\r\n\r\n", n, n) + rename("Renamed"));
  EXPECT_NE(listed.read_until("Renamed").find("Renamed"), std::string::npos);
  EXPECT_EQ(session::load_session_record(meeting.id)->title, "Renamed");
}

// A client may send its whole request and then close its side of the
// connection (HTTP/1.1 allows it): it still reads the answer, in either era,
// so it has no reason to send the call again and make a second folder.
TEST_F(McpServerTest, AClientThatHalfClosesAfterItsRequestGetsItsAnswer) {
  const std::string session = initialize();
  const std::string post_head = host() + fmt::format("Accept: {}\r\nContent-Type: application/json\r\n", kBothAccepted);
  struct Case {
    std::string era, title, request;
  };
  const auto legacy = [&](std::string_view title) {
    return request("POST", "/mcp", post_head + fmt::format("Mcp-Session-Id: {}\r\n", session),
                   fmt::format(R"({{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{{"name":"create_folder",)"
                               R"("arguments":{{"title":"{}"}}}}}})",
                               title));
  };
  const auto modern = [&](std::string_view title) {
    return request(
        "POST", "/mcp",
        post_head + "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\nMcp-Name: create_folder\r\n",
        fmt::format(R"({{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{{"name":"create_folder",)"
                    R"("arguments":{{"title":"{}"}},"_meta":{{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                    R"("io.modelcontextprotocol/clientCapabilities":{{}}}}}}}})",
                    title));
  };
  const Case cases[] = {{"sessions", "Projetos", legacy("Projetos")}, {"no sessions", "Clientes", modern("Clientes")}};
  for (const Case& c : cases) {
    testing::RawConnection connection(port_);
    connection.send(c.request);
    connection.stop_sending();
    const std::string& raw = connection.read_all();
    ASSERT_FALSE(raw.empty()) << c.era;
    const auto r = testing::parse_response(raw);
    EXPECT_EQ(r.status, 200) << c.era;
    const std::string text = message_of(r)["result"]["content"][0]["text"];
    EXPECT_EQ(Json::parse(text)["folder"]["title"], c.title) << c.era;
  }
  const auto folders = session::folders_list();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].title, "Projetos");
  EXPECT_EQ(folders[1].title, "Clientes");
}

}  // namespace
}  // namespace orlavine::mcp
