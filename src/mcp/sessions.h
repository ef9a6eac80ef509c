// The MCP sessions of the assistant server and the JSON-RPC exchange inside
// them, apart from HTTP: the transport hands in parsed messages and header
// values and streams out what comes back.
#pragma once

#include <condition_variable>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/task.h"
#include "mcp/http_checks.h"
#include "mcp/tools.h"

namespace orlavine::mcp {

inline constexpr std::chrono::seconds SESSION_IDLE_TIMEOUT{300};
inline constexpr std::chrono::seconds INITIALIZE_TIMEOUT{60};
inline constexpr std::chrono::seconds KEEP_ALIVE_INTERVAL{15};
inline constexpr std::chrono::milliseconds RECONNECT_DELAY{3000};

// A random version-4 UUID from the system's cryptographic source.
std::string new_session_id();

// Whether a parsed body is one JSON-RPC 2.0 message; the error text names why not.
Status check_jsonrpc_message(const Json& message);

class McpSessions {
 public:
  struct Call;

  // What a POSTed message gets: 202 with no body, or an event stream carrying
  // one response (ready now, or when `call` ends).
  struct Reply {
    bool accepted = false;
    std::string new_session_id;         // set when the message opened a session
    std::optional<OrderedJson> response;
    std::shared_ptr<Call> call;
  };

  // What a waiting stream writes next.
  struct Event {
    enum Kind { Response, KeepAlive, Closed } kind = Closed;
    OrderedJson response;
  };

  McpSessions(std::shared_ptr<const McpContext> context, Clock& clock);
  ~McpSessions();
  McpSessions(const McpSessions&) = delete;
  McpSessions& operator=(const McpSessions&) = delete;

  std::variant<Refusal, Reply> post(const std::optional<std::string>& session_id,
                                    const std::optional<std::string>& protocol_version, const Json& message);
  // Waits until the call ends, the next keep-alive is due, or the call, its
  // session or the server is gone (then the stream ends with no response).
  Event wait_call(const std::shared_ptr<Call>& call);

  // GET: opens the session's server-to-client stream.
  std::optional<Refusal> open_stream(const std::optional<std::string>& session_id,
                                     const std::optional<std::string>& protocol_version);
  // Waits for the next keep-alive or the end of the session.
  Event wait_stream(const std::string& session_id);

  // DELETE: ends the session, its streams and its calls.
  std::optional<Refusal> close(const std::optional<std::string>& session_id,
                               const std::optional<std::string>& protocol_version);

  // Ends every session and stream and stops every call; waits for the calls' tasks.
  void shutdown();

  std::size_t session_count() const;

 private:
  struct Session;
  struct Worker {
    Task task;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::variant<Refusal, std::shared_ptr<Session>> find_session(const std::optional<std::string>& session_id,
                                                               const std::optional<std::string>& protocol_version);
  Reply handle_in_session(const std::shared_ptr<Session>& session, const Json& message);
  std::shared_ptr<Call> start_call(const std::shared_ptr<Session>& session, const Json& id, ToolRun run);
  void close_locked(Session& session);
  void reap();

  std::shared_ptr<const McpContext> context_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::stop_source stop_;
  bool shut_down_ = false;
  uint64_t generation_ = 0;  // moves on every change the reaper must see
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::vector<Worker> workers_;
  Task reaper_;
};

}  // namespace orlavine::mcp
