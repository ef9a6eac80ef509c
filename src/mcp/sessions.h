// The MCP sessions of the assistant server and the JSON-RPC exchange inside
// them, apart from HTTP: the transport hands in parsed messages and header
// values and streams out what comes back.
//
// Every answer travels on an event stream of its session. Streams are
// numbered per session and their events carry the id "{stream}_{n}" (event 0
// is the priming event that opens the stream), so a client that lost a
// stream asks for it again with a GET naming the last id it saw and gets the
// rest. A finished stream is kept for STREAM_RETENTION, then dropped.
//
// Bounds: at most MAX_SESSIONS sessions at once (when the table is full, an
// initialize ends the session that has been unused the longest and has no
// call in flight and no connection on any of its streams, as its idle
// time-out would; only when every session is busy is it refused with 503);
// one connection at most writes a stream (a GET for a stream that a
// connection is writing takes it over); tool calls run on TOOL_THREADS
// threads, those that wait on the service on SERVICE_TOOL_THREADS others, and
// those that touch no meeting on QUICK_TOOL_THREADS more (the calls beyond
// wait their turn in their lane). A call's thread is free the
// moment its tool ends: the answer goes to its stream whoever reads it, and a
// session keeps at most SESSION_QUEUE_LIMIT answers that no connection has
// written, letting the oldest of those whose client went away go first. A
// stream a connection wrote whole, and its client's transport acknowledged,
// is dropped at once: nobody can ask for it again.
#pragma once

#include <condition_variable>
#include <chrono>
#include <functional>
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
#include "core/warm_pool.h"
#include "mcp/http_checks.h"
#include "mcp/rpc.h"
#include "mcp/tools.h"

namespace orlavine::mcp {

inline constexpr std::chrono::seconds SESSION_IDLE_TIMEOUT{300};
inline constexpr std::chrono::seconds INITIALIZE_TIMEOUT{60};
inline constexpr std::chrono::seconds KEEP_ALIVE_INTERVAL{15};
inline constexpr std::chrono::milliseconds RECONNECT_DELAY{3000};
inline constexpr std::chrono::seconds STREAM_RETENTION{60};
// How often a waiting stream looks whether its client is still connected.
inline constexpr std::chrono::seconds LIVENESS_CHECK{1};
// A call whose stream lost its client and was not taken up again by a
// resuming client within this time is stopped.
inline constexpr std::chrono::seconds ORPHANED_CALL_GRACE{10};
// How often at most the memory of expired streams and sessions is handed back
// to the system.
inline constexpr std::chrono::seconds MEMORY_TRIM_INTERVAL{5};
// How often the threads that sat idle since the last look are let go: each
// keeps its stack and allocator arena while it waits for work.
inline constexpr std::chrono::seconds IDLE_THREAD_SWEEP{30};
inline constexpr std::size_t SESSION_QUEUE_LIMIT = 16;
inline constexpr std::size_t MAX_SESSIONS = 32;
inline constexpr std::size_t TOOL_THREADS = 8;
inline constexpr std::size_t SERVICE_TOOL_THREADS = 8;
// The tools that touch no meeting (ToolLane::Quick): short calls.
inline constexpr std::size_t QUICK_TOOL_THREADS = 2;

// A random version-4 UUID from the system's cryptographic source.
std::string new_session_id();

// "{stream}_{n}" read back; none when the text is no event id of this server.
struct EventId {
  uint64_t stream = 0;
  uint64_t index = 0;
};
std::optional<EventId> parse_event_id(std::string_view text);

class McpSessions {
 public:
  struct Stream;

  // Where a connection stands in one stream: the next event to write and
  // when the next keep-alive is due.
  struct Cursor {
    std::string session_id;
    std::shared_ptr<Stream> stream;
    uint64_t next = 0;  // index of the next event to write
    Clock::time_point keep_alive_due{};
    uint64_t writer = 0;  // which GET of the stream this is (0: the POST that opened it)
  };

  // What a POSTed message gets: 202 with no body, or an event stream.
  struct Reply {
    bool accepted = false;
    std::string new_session_id;  // set when the message opened a session
    std::optional<Cursor> stream;
  };

  // What a connection writes next.
  using Event = StreamEvent;

  McpSessions(std::shared_ptr<const McpContext> context, Clock& clock);
  ~McpSessions();
  McpSessions(const McpSessions&) = delete;
  McpSessions& operator=(const McpSessions&) = delete;

  // One message, or a batch (an array) from a session whose revision has them.
  std::variant<Refusal, Reply> post(const std::optional<std::string>& session_id,
                                    const std::optional<std::string>& protocol_version, const Json& message);

  // The revision the open session `session_id` speaks; none when no such
  // session is open.
  std::optional<std::string> protocol_version_of(const std::string& session_id) const;
  // Runs `job` on the threads of the tool calls of `lane` (shared with the
  // sessionless side).
  void run_tool(ToolLane lane, std::function<void()> job);

  // GET: the session's stream, or, with the id of an event of a stream the
  // session still keeps, that stream from the event after it; the id of any
  // other stream is refused with 404.
  std::variant<Refusal, Cursor> open_stream(const std::optional<std::string>& session_id,
                                            const std::optional<std::string>& protocol_version,
                                            const std::optional<std::string>& last_event_id);

  // The next thing to write: an event of the stream (written events count as
  // delivered), a keep-alive when due, a tick when the connection should be
  // looked at, or the end (the stream is complete, or the session or server
  // is gone).
  Event next(Cursor& cursor);
  // The connection writing the cursor's stream is gone: a call still running
  // on it is stopped unless a client takes the stream up again in time.
  // `acknowledged`: the connection wrote the whole stream, its end included,
  // and the client's side of the transport acknowledged every byte of it; no
  // client can still ask for that stream, so it is dropped at once instead of
  // kept for STREAM_RETENTION.
  void detach(const Cursor& cursor, bool acknowledged = false);

  // DELETE: ends the session, its streams and its calls.
  std::optional<Refusal> close(const std::optional<std::string>& session_id,
                               const std::optional<std::string>& protocol_version);

  // Ends every session and stream and stops every call; waits for the calls' threads.
  void shutdown();

  // Lets go of `pool`'s idle threads on the same schedule as the tool calls' own.
  void retire_idle_threads_of(std::shared_ptr<WarmPool> pool);

  std::size_t session_count() const;
  // Answers of the session that no connection has taken yet.
  std::size_t queued_answers(const std::string& session_id) const;
  // The bytes of the events the session keeps, for a client that may still
  // ask for them.
  std::size_t kept_event_bytes(const std::string& session_id) const;

 private:
  struct Session;
  struct Call;

  std::variant<Refusal, std::shared_ptr<Session>> find_session(const std::optional<std::string>& session_id,
                                                               const std::optional<std::string>& protocol_version);
  Reply handle_in_session(const std::shared_ptr<Session>& session, const std::vector<const Json*>& messages);
  void answer(const std::shared_ptr<Session>& session, const std::shared_ptr<Stream>& stream, const Json& request);
  void handle_notification(Session& session, const Json& message);
  std::shared_ptr<Session> evict_unused_locked();
  std::shared_ptr<Stream> new_stream(Session& session);
  void push_event(Session& session, Stream& stream, const OrderedJson& message);
  void start_call(const std::shared_ptr<Session>& session, const std::shared_ptr<Stream>& stream, const Json& id,
                  ToolRequest tool);
  std::optional<Refusal> repeated_request_id(const Session& session, const std::vector<const Json*>& messages) const;
  std::vector<std::shared_ptr<Stream>> let_go_unread_answers_locked(Session& session);
  void close_locked(Session& session);
  std::shared_ptr<Stream> drop_stream_locked(Session& session, uint64_t number);
  void reap();

  std::shared_ptr<const McpContext> context_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::stop_source stop_;
  bool shut_down_ = false;
  uint64_t generation_ = 0;        // moves on every change the reaper must see
  uint64_t uses_ = 0;              // counts the requests of all sessions, for their order of use
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  WarmPool local_tools_{"mcp-tool", TOOL_THREADS};
  WarmPool service_tools_{"mcp-service", SERVICE_TOOL_THREADS};
  WarmPool quick_tools_{"mcp-quick", QUICK_TOOL_THREADS};
  std::vector<std::shared_ptr<WarmPool>> other_pools_;
  Task reaper_;
};

}  // namespace orlavine::mcp
