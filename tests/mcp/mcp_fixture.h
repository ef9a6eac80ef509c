// A running assistant server on a free port with a manual clock, and the
// requests the transport tests send to it.
#pragma once

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/json.h"
#include "fakes/fake_service.h"
#include "platform/fake/fake_credential_store.h"
#include "mcp/server.h"
#include "mcp_raw_http.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace orlavine::mcp {

inline constexpr std::string_view kBothAccepted = "application/json, text/event-stream";

// Each test gets its own server, started in SetUp and reached over HTTP on port_. A tool test
// calls initialize first and hands the id it returns to call_tool, which posts the request and
// unwraps the reply with message_of.
class McpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status_ = std::make_shared<McpStatusCell>(McpStatus{true, false, mcp_url(0), std::nullopt});
    McpContext context;
    context.config = std::make_shared<config::Config>();
    context.clock = &clock_;
    context.events = events_;
    // Reads folders_ at each call, so a test can change the list after the server has started. The
    // hook runs before the copy is made, so a change it makes to folders_ is already in that
    // result.
    context.folders = [this] {
      if (before_folders_) before_folders_();
      return folders_;
    };
    context.sessions = sessions_;
    context.credentials = credentials_;
    (void)credentials_->write(config::ACCOUNT_CREDENTIAL, "tok-123");
    server_ = run_mcp_server(0, status_, std::move(context));
    // A fatal failure leaves SetUp here, so port() is not called on a null handle.
    ASSERT_NE(server_, nullptr);
    port_ = server_->port();
  }

  // Every line in `headers` must end in CRLF, because Connection follows it directly.
  // Content-Length counts bytes: a body of {} gives 2, and no body gives 0.
  std::string request(std::string_view method, std::string_view path, std::string_view headers,
                      std::string_view body = {}) const {
    return fmt::format("{} {} HTTP/1.1\r\n{}Connection: close\r\nContent-Length: {}\r\n\r\n{}", method, path, headers,
                       body.size(), body);
  }
  std::string host() const { return fmt::format("Host: 127.0.0.1:{}\r\n", port_); }

  // A POST of one JSON-RPC message with the headers every client sends.
  testing::RawResponse post(std::string_view body, std::string_view session = {},
                            std::string_view extra_headers = {}) const {
    std::string headers = host() + fmt::format("Accept: {}\r\nContent-Type: application/json\r\n", kBothAccepted);
    // With no session the header is left out altogether, as the first message of initialize needs.
    if (!session.empty()) headers += fmt::format("Mcp-Session-Id: {}\r\n", session);
    headers += extra_headers;
    return testing::raw_request(port_, request("POST", "/mcp", headers, body));
  }

  // The JSON-RPC message carried by an event-stream body.
  static Json message_of(const testing::RawResponse& r) {
    // Only the first message event is read, and a body without one gives a null Json. For a body
    // of this prefix, {"id":7} and a newline, start is 21 and end is 29, so 8 characters are
    // parsed.
    static constexpr std::string_view kMessage = "event: message\ndata: ";
    const auto data = r.body.find(kMessage);
    if (data == std::string::npos) return Json();
    const auto start = data + kMessage.size();
    const auto end = r.body.find('\n', start);
    return Json::parse(r.body.substr(start, end - start));
  }

  // The id comes from the reply's header, so the initialized notification can only be sent after
  // it, under that same session.
  std::string initialize(std::string_view version = "2025-11-25") {
    const auto r = post(fmt::format(
        R"({{"jsonrpc":"2.0","id":1,"method":"initialize","params":{{"protocolVersion":"{}","capabilities":{{}},"clientInfo":{{"name":"t","version":"1"}}}}}})",
        version));
    EXPECT_EQ(r.status, 200);
    const std::string id = r.header("mcp-session-id");
    post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", id);
    return id;
  }

  // `arguments` is pasted in as raw JSON, so it must be valid already. Empty text omits the
  // member, which is a different request from passing {}.
  Json call_tool(const std::string& session, std::string_view name, std::string_view arguments) {
    const std::string body =
        arguments.empty()
            ? fmt::format(R"({{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{{"name":"{}"}}}})", name)
            : fmt::format(R"({{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                          name, arguments);
    return message_of(post(body, session));
  }

  // Waits (in real time, generously) for the server's tasks to see a change.
  template <typename F>
  static bool eventually(F&& condition) {
    return testing::eventually(std::forward<F>(condition), std::chrono::seconds(30));
  }

  // Declared first, so it is set up before the initializers below run and is destroyed after all
  // the other members.
  testing::TempHome home_;
  ManualClock clock_;
  std::shared_ptr<McpStatusCell> status_;
  std::vector<search::FolderRef> folders_;
  std::function<void()> before_folders_;  // runs each time a tool reads the folders
  std::shared_ptr<platform::RecordingEventSink> events_ = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<session::SharedSessionManager> sessions_ = session::create_session_manager().manager;
  std::shared_ptr<platform::FakeCredentialStore> credentials_ = std::make_shared<platform::FakeCredentialStore>();
  testing::FakeService service_;  // the service origin while the test runs
  // Declared after the clock, the folders and the hook that the context reaches by pointer, so the
  // handle is destroyed while they still exist.
  std::unique_ptr<McpServerHandle> server_;
  uint16_t port_ = 0;
};

}  // namespace orlavine::mcp
