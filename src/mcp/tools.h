// The common road of every tool: the catalogue of the twenty tools, how a
// tools/call reaches a handler and how its outcome becomes the MCP result.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/json.h"
#include "mcp/params.h"
#include "platform/credential_store.h"
#include "platform/event_sink.h"
#include "platform/peer_gate.h"
#include "session/session_manager.h"
#include "search/folder_source.h"

namespace orlavine::commands {
struct RecordingApp;
}

namespace orlavine::mcp {

// What every tool reaches: shared with the rest of the application, handed in
// at start-up so that no tool looks for a global.
struct McpContext {
  std::shared_ptr<config::Config> config;
  Clock* clock = &SystemClock::instance();
  // Where "session:changed" and "folders:update" go (the desktop shell); none sends nothing.
  std::shared_ptr<platform::EventSink> events;
  search::FolderSource folders;
  // The process's session manager (recording, `transcribing`, `summarizing`).
  std::shared_ptr<session::SharedSessionManager> sessions;
  // The signed-in account's token for the service; unset reads as not signed in.
  std::function<Result<std::string>()> account_token;
  // Where the note generator and the question tool read the token.
  std::shared_ptr<platform::CredentialStore> credentials;
  // The recording cores' view of the application (devices, watchers, gate).
  std::shared_ptr<commands::RecordingApp> recording;
  // Where work a tool leaves running after its answer goes (the
  // re-transcription). The server supplies one of its own when this is
  // unset; a tool called outside a server runs the work before it answers.
  std::function<void(std::string name, std::function<void(std::stop_token)>)> spawn;
  // Which connections the server serves, asked before a byte of one is read;
  // unset serves every one. The application serves its own user only.
  platform::PeerGate peer_gate;
  // Who listens on a port the server could not bind because it is in use,
  // for the log; unset, or none, when that cannot be told.
  std::function<std::optional<std::string>(uint16_t port)> port_holder;
  // Waits until the library may be touched (the application's start-up has
  // finished its crash recovery); false when that did not come in time. The
  // call of every tool that touches meetings passes it before its handler
  // runs; unset means always ready.
  std::function<bool(std::stop_token)> library_ready;
  // Whether the records of the whole library are read and at hand, so that a
  // walk over them does not wait for the start's reading of the library;
  // unset means they are.
  std::function<bool()> library_warm;
};

// A tool call's answer while start-up keeps the library closed too long.
inline constexpr std::string_view STILL_STARTING_TEXT =
    "Orlavine is still starting up (recovering interrupted meetings); try again in a moment.";

// A handler's outcome: a result text, or a failure text (a tool error).
struct ToolOutcome {
  std::string text;
  bool is_error = false;

  static ToolOutcome result(std::string text) { return {std::move(text), false}; }
  static ToolOutcome failure(std::string text) { return {std::move(text), true}; }
  bool operator==(const ToolOutcome&) const = default;
};

// A JSON-RPC error answered instead of a tool result.
struct CallError {
  int code = -32602;
  std::string message;
  bool operator==(const CallError&) const = default;
};

// The started handler: runs to its outcome; the stop token reports a cancellation.
using ToolRun = std::function<ToolOutcome(std::stop_token)>;

// Where a tool call runs. The tools that wait on the Orlavine service have
// threads of their own, so that a slow service never keeps the reads of the
// library and the recording status waiting; and so do the tools that touch no
// meeting (the recording status and controls, the folders), so that calls
// waiting for a library still being read at start-up never keep them waiting.
enum class ToolLane { Local, Service, Quick };

struct ToolHints {
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = false;
};

class McpServer;

struct ToolRoute {
  std::string name;
  std::string description;
  Schema input_schema;
  ToolHints hints;
  ToolLane lane = ToolLane::Local;
  // Whether the handler reads or changes meetings, and so waits for the
  // library gate (McpContext::library_ready) before it runs.
  bool touches_meetings = true;
  // Reads the argument object and gives the run, or the reader's message.
  std::function<Result<ToolRun>(const McpServer&, const Json& arguments)> start;

  // The published Tool object: name, description, inputSchema, then the hints that are set.
  OrderedJson entry() const;
};

class ToolCatalogue {
 public:
  void add(ToolRoute route);
  const ToolRoute* find(std::string_view name) const;
  // Every entry, by name in byte order (the answer to tools/list).
  OrderedJson list() const;
  std::size_t size() const { return routes_.size(); }

 private:
  std::map<std::string, ToolRoute, std::less<>> routes_;
};

// The twenty tools, each bound to its handler.
ToolCatalogue tool_router();

// The server object of one MCP session: the shared context and its own catalogue.
class McpServer {
 public:
  explicit McpServer(std::shared_ptr<const McpContext> context)
      : context_(std::move(context)), catalogue_(tool_router()) {}
  const McpContext& context() const { return *context_; }
  const ToolCatalogue& catalogue() const { return catalogue_; }

 private:
  std::shared_ptr<const McpContext> context_;
  ToolCatalogue catalogue_;
};

// A tools/call's params to the started call: "tool not found", or
// "failed to deserialize parameters: {}" with the reader's message.
struct StartedCall {
  ToolRun run;
  std::optional<CallError> error;
  ToolLane lane = ToolLane::Local;
};
StartedCall start_tool_call(const McpServer& server, const Json& params);

// {"content":[{"type":"text","text":...}],"isError":...}
OrderedJson tool_result_value(const ToolOutcome& outcome);

// The value as the result text: two-space indent, keys in byte order.
std::string json_tool_result(const Json& value);

// Tells the web interface that a meeting changed ("session:changed" with the id).
void notify_session_changed(const McpContext& context, std::string_view meeting_id);
// Tells the web interface that the folders changed ("folders:update", null).
void notify_folders_changed(const McpContext& context);

// "Meeting '{}' not found." with the id as the client sent it.
std::string meeting_not_found(std::string_view sent_id);


}  // namespace orlavine::mcp
