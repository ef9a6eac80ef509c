// The sessionless side of the assistant server (revision 2026-07-28 on): each
// POST stands alone, names its method and tool in headers that must agree with
// its body, and gets its answer as one JSON object or, for a tool call, as an
// event stream whose closing stops the call. No session is made and nothing
// is kept between requests; the tools are those of every session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "mcp/rpc.h"
#include "mcp/tools.h"

namespace orlavine::mcp {

// How long a client may keep the tool list and the discovery answer: they
// change only with the application.
inline constexpr std::chrono::milliseconds LISTING_TTL{3'600'000};

// Header values as the request carried them (absent: none).
struct StatelessHeaders {
  std::optional<std::string> protocol_version;
  std::optional<std::string> method;  // Mcp-Method
  std::optional<std::string> name;    // Mcp-Name
};

// A header value: "=?base64?…?=" decoded, anything else as sent; the error
// says what is wrong with a value that holds characters a header may not or
// whose Base64 does not decode ("the {header} header " goes before it).
Result<std::string> decode_header_value(std::string_view value);

class McpStateless {
 public:
  struct Call;

  // A JSON answer (status and body), 202 with no body, or a started tool call.
  struct JsonAnswer {
    int status = 200;
    OrderedJson body;
  };
  struct Accepted {};
  using Reply = std::variant<JsonAnswer, Accepted, std::shared_ptr<Call>>;

  using ToolRunner = std::function<void(ToolLane, std::function<void()>)>;
  McpStateless(std::shared_ptr<const McpContext> context, Clock& clock, ToolRunner run_tool);
  ~McpStateless();
  McpStateless(const McpStateless&) = delete;
  McpStateless& operator=(const McpStateless&) = delete;

  Reply post(const StatelessHeaders& headers, const Json& message);

  // The next thing to write for a started call: its answer (then the end),
  // a keep-alive when due, or a tick when the connection should be looked at.
  StreamEvent next(Call& call);
  // The connection is gone: a call still running is stopped.
  void detach(Call& call);

  // Stops every call and wakes every stream.
  void shutdown();

 private:
  std::shared_ptr<const McpContext> context_;
  Clock& clock_;
  ToolRunner run_tool_;
  McpServer server_;  // the catalogue every request reads
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::stop_source stop_;
  bool shut_down_ = false;
  std::vector<std::weak_ptr<Call>> running_;
};

}  // namespace orlavine::mcp
