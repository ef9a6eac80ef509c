#include "mcp/sessions.h"

#include <fmt/core.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "core/allocator.h"
#include "mcp/identity.h"

namespace orlavine::mcp {

struct McpSessions::Call {
  std::weak_ptr<Session> session;
  std::weak_ptr<Stream> stream;
  std::string key;  // the request id, compact
  bool cancelled = false;
  std::stop_source stop;
};

struct McpSessions::Stream {
  uint64_t number = 0;
  // The SSE events in order; 0 is the priming event, empty (and never
  // written) for revisions without one.
  std::vector<std::string> events;
  bool complete = false;  // nothing more will come
  Clock::time_point completed_at{};
  uint64_t delivered = 0;                    // events handed to a connection at least once
  std::vector<std::shared_ptr<Call>> calls;  // the calls still running on it (several for a batch)
  int attached = 0;                          // connections writing it
  uint64_t writers = 0;                      // GETs that took it up; the last one writes it
  std::optional<Clock::time_point> orphaned_since;
};

struct McpSessions::Session {
  std::string id;
  std::string protocol_version;
  std::shared_ptr<McpServer> server;
  Clock::time_point created;
  Clock::time_point last_activity;
  uint64_t last_use = 0;  // orders the sessions by their last request
  bool initialized = false;  // the client sent notifications/initialized
  bool in_use = false;       // a request came after initialize
  bool closed = false;
  std::map<std::string, std::shared_ptr<Call>> calls;
  uint64_t next_stream = 1;  // 0 is the session's own stream (GET)
  std::map<uint64_t, std::shared_ptr<Stream>> streams;
  std::size_t queued = 0;  // answers no connection has taken yet
};

namespace {

std::string priming_event(std::string_view protocol_version, uint64_t stream) {
  if (!has_priming_events(protocol_version)) return {};
  return fmt::format("id: {}_0\nretry: {}\ndata: \n\n", stream, RECONNECT_DELAY.count());
}

bool is_request(const Json& message) { return message.contains("method") && message.contains("id"); }

// Answers that no connection took count against the session's queue.
std::size_t undelivered(const McpSessions::Stream& stream) {
  const uint64_t taken = std::max<uint64_t>(stream.delivered, 1);
  return stream.events.size() > taken ? stream.events.size() - taken : 0;
}
}  // namespace

std::string new_session_id() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) std::abort();  // no randomness: nothing safe to do
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::optional<EventId> parse_event_id(std::string_view text) {
  const auto sep = text.find('_');
  if (sep == std::string_view::npos) return std::nullopt;
  EventId id;
  const auto read = [](std::string_view part, uint64_t& out) {
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return !part.empty() && ec == std::errc() && end == part.data() + part.size();
  };
  if (!read(text.substr(0, sep), id.stream) || !read(text.substr(sep + 1), id.index)) return std::nullopt;
  return id;
}

McpSessions::McpSessions(std::shared_ptr<const McpContext> context, Clock& clock)
    : context_(std::move(context)), clock_(clock) {
  reaper_ = Task("mcp-sessions", [this](std::stop_token) { reap(); });
}

McpSessions::~McpSessions() { shutdown(); }

void McpSessions::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (!shut_down_) {
      shut_down_ = true;
      for (auto& [id, s] : sessions_) close_locked(*s);
      sessions_.clear();
      ++generation_;
    }
  }
  stop_.request_stop();
  changed_.notify_all();
  reaper_.request_stop();
  reaper_.join();
  local_tools_.shutdown(WarmPool::Waiting::Drop);
  service_tools_.shutdown(WarmPool::Waiting::Drop);
  quick_tools_.shutdown(WarmPool::Waiting::Drop);
}

void McpSessions::retire_idle_threads_of(std::shared_ptr<WarmPool> pool) {
  std::lock_guard lock(mutex_);
  other_pools_.push_back(std::move(pool));
  ++generation_;
  changed_.notify_all();
}

std::size_t McpSessions::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::optional<std::string> McpSessions::protocol_version_of(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second->protocol_version;
}

void McpSessions::run_tool(ToolLane lane, std::function<void()> job) {
  (lane == ToolLane::Service ? service_tools_ : lane == ToolLane::Quick ? quick_tools_ : local_tools_)
      .enqueue(std::move(job));
}

std::size_t McpSessions::queued_answers(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  return it == sessions_.end() ? 0 : it->second->queued;
}

std::size_t McpSessions::kept_event_bytes(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return 0;
  std::size_t bytes = 0;
  for (const auto& [number, stream] : it->second->streams) {
    for (const std::string& event : stream->events) bytes += event.size();
  }
  return bytes;
}

void McpSessions::close_locked(Session& session) {
  session.closed = true;
  for (auto& [key, call] : session.calls) {
    call->cancelled = true;
    call->stop.request_stop();
  }
  session.calls.clear();
}

std::shared_ptr<McpSessions::Stream> McpSessions::drop_stream_locked(Session& session, uint64_t number) {
  const auto it = session.streams.find(number);
  if (it == session.streams.end()) return nullptr;
  session.queued -= std::min(session.queued, undelivered(*it->second));
  auto dropped = std::move(it->second);
  session.streams.erase(it);
  return dropped;
}

// Closes sessions that saw nothing for the idle time, or no initialized
// notification within the initialize wait (a session with a call in flight
// is busy); drops finished streams after their retention; stops calls whose
// stream nobody took up again; lets go of the threads that sat idle through
// a sweep period, and hands freed memory back to the system.
void McpSessions::reap() {
  constexpr auto kNever = Clock::time_point::max();
  Clock::time_point trim_due = kNever;
  Clock::time_point last_trim{};
  Clock::time_point sweep_due = kNever;
  std::unique_lock lock(mutex_);
  while (!shut_down_) {
    const auto now = clock_.now();
    auto next = now + std::chrono::hours(1);
    // What goes is freed after the lock is let go: the kept answers of a busy
    // session can be megabytes.
    std::vector<std::shared_ptr<Session>> closed;
    std::vector<std::shared_ptr<Stream>> dropped;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      Session& s = *it->second;
      // The initialize wait is for a session nobody uses: one that makes
      // calls without having said it is initialized is idle only when idle.
      const auto due = s.initialized || s.in_use ? s.last_activity + SESSION_IDLE_TIMEOUT
                                                 : s.created + INITIALIZE_TIMEOUT;
      if (s.calls.empty() && due <= now) {
        close_locked(s);
        closed.push_back(std::move(it->second));
        it = sessions_.erase(it);
        changed_.notify_all();
        continue;
      }
      if (s.calls.empty()) next = std::min(next, due);
      for (auto st = s.streams.begin(); st != s.streams.end();) {
        Stream& stream = *st->second;
        if (stream.complete && st->first != 0) {
          if (stream.completed_at + STREAM_RETENTION <= now) {
            const uint64_t number = st->first;
            ++st;
            dropped.push_back(drop_stream_locked(s, number));
            changed_.notify_all();
            continue;
          }
          next = std::min(next, stream.completed_at + STREAM_RETENTION);
        } else if (!stream.calls.empty() && stream.orphaned_since) {
          const auto give_up = *stream.orphaned_since + ORPHANED_CALL_GRACE;
          if (give_up <= now) {
            for (const auto& call : stream.calls) {
              call->cancelled = true;
              call->stop.request_stop();
              const auto it = s.calls.find(call->key);
              if (it != s.calls.end() && it->second == call) s.calls.erase(it);
            }
            stream.orphaned_since.reset();
            changed_.notify_all();
          } else {
            next = std::min(next, give_up);
          }
        }
        ++st;
      }
      ++it;
    }
    if (!closed.empty() || !dropped.empty()) {
      if (trim_due == kNever) trim_due = std::max(now, last_trim + MEMORY_TRIM_INTERVAL);
      lock.unlock();
      closed.clear();
      dropped.clear();
      lock.lock();
      continue;  // the map may have changed meanwhile
    }
    if (trim_due <= now) {
      // The answers were spread over the arenas of many threads; without a
      // trim the process keeps the peak of a burst of calls for good. At most
      // once a period: streams expire one by one under a steady load.
      trim_due = kNever;
      last_trim = now;
      lock.unlock();
      give_free_memory_back();
      lock.lock();
      continue;
    }
    if (sweep_due <= now) {
      sweep_due = kNever;
      const auto pools = other_pools_;
      lock.unlock();
      std::size_t retired = local_tools_.retire_idle() + service_tools_.retire_idle() + quick_tools_.retire_idle();
      for (const auto& pool : pools) retired += pool->retire_idle();
      lock.lock();
      if (retired > 0 && trim_due == kNever) trim_due = std::max(now, last_trim + MEMORY_TRIM_INTERVAL);
      continue;
    }
    if (sweep_due == kNever &&
        (local_tools_.threads() > 0 || service_tools_.threads() > 0 || quick_tools_.threads() > 0 ||
         std::any_of(other_pools_.begin(), other_pools_.end(), [](const auto& p) { return p->threads() > 0; }))) {
      sweep_due = now + IDLE_THREAD_SWEEP;
    }
    next = std::min({next, trim_due, sweep_due});
    const uint64_t seen = generation_;
    clock_.wait_until(lock, changed_, stop_.get_token(), next,
                      [&] { return shut_down_ || generation_ != seen; });
  }
}

std::variant<Refusal, std::shared_ptr<McpSessions::Session>> McpSessions::find_session(
    const std::optional<std::string>& session_id, const std::optional<std::string>& protocol_version) {
  if (!session_id) return Refusal{400, "Bad Request: Session ID is required"};
  const auto it = sessions_.find(*session_id);
  if (it == sessions_.end()) return Refusal{404, "Not Found: Session not found"};
  if (protocol_version && !is_supported_protocol_version(*protocol_version)) {
    return Refusal{400, "Bad Request: Unsupported MCP-Protocol-Version: " + *protocol_version};
  }
  // A session speaks the one revision it negotiated.
  if (protocol_version && *protocol_version != it->second->protocol_version) {
    return Refusal{400, fmt::format("Bad Request: MCP-Protocol-Version {} is not the session's {}", *protocol_version,
                                    it->second->protocol_version)};
  }
  it->second->last_activity = clock_.now();
  it->second->last_use = ++uses_;
  it->second->in_use = true;
  ++generation_;
  return it->second;
}

std::shared_ptr<McpSessions::Stream> McpSessions::new_stream(Session& session) {
  auto stream = std::make_shared<Stream>();
  stream->number = session.next_stream++;
  stream->events.push_back(priming_event(session.protocol_version, stream->number));
  stream->attached = 1;  // the connection that asked for it
  session.streams[stream->number] = stream;
  return stream;
}

void McpSessions::push_event(Session& session, Stream& stream, const OrderedJson& message) {
  stream.events.push_back(
      fmt::format("id: {}_{}\nevent: message\ndata: {}\n\n", stream.number, stream.events.size(), json_compact(message)));
  ++session.queued;
}

// The session that has waited the longest for its client, among those no
// connection and no call is using; ended as its idle time-out would end it.
std::shared_ptr<McpSessions::Session> McpSessions::evict_unused_locked() {
  auto oldest = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    const Session& s = *it->second;
    const bool busy = !s.calls.empty() || std::any_of(s.streams.begin(), s.streams.end(), [](const auto& stream) {
      return stream.second->attached > 0;
    });
    if (!busy && (oldest == sessions_.end() || s.last_use < oldest->second->last_use)) oldest = it;
  }
  if (oldest == sessions_.end()) return nullptr;
  auto evicted = std::move(oldest->second);
  close_locked(*evicted);
  sessions_.erase(oldest);
  return evicted;
}

std::variant<Refusal, McpSessions::Reply> McpSessions::post(const std::optional<std::string>& session_id,
                                                            const std::optional<std::string>& protocol_version,
                                                            const Json& message) {
  std::shared_ptr<Session> evicted;  // freed after the lock is let go
  std::unique_lock lock(mutex_);
  if (shut_down_) return Refusal{404, "Not Found: Session not found"};
  if (!session_id && is_request(message) && message["method"] == "initialize") {
    if (protocol_version && !is_supported_protocol_version(*protocol_version)) {
      return Refusal{400, "Bad Request: Unsupported MCP-Protocol-Version: " + *protocol_version};
    }
    if (sessions_.size() >= MAX_SESSIONS && !(evicted = evict_unused_locked())) {
      return Refusal{503, fmt::format("Service Unavailable: too many open MCP sessions (at most {}); end one or "
                                      "try again later",
                                      MAX_SESSIONS)};
    }
    auto s = std::make_shared<Session>();
    s->id = new_session_id();
    const Json& requested = member(member(message, "params"), "protocolVersion");
    s->protocol_version = negotiate_protocol_version(requested.is_string() ? requested.get<std::string>() : "");
    s->server = std::make_shared<McpServer>(context_);
    s->created = s->last_activity = clock_.now();
    s->last_use = ++uses_;
    auto own = std::make_shared<Stream>();
    own->events.push_back(priming_event(s->protocol_version, 0));
    s->streams[0] = own;
    sessions_.emplace(s->id, s);
    auto stream = new_stream(*s);
    push_event(*s, *stream, rpc_result(message["id"], server_info(s->protocol_version)));
    stream->complete = true;
    stream->completed_at = clock_.now();
    ++generation_;
    changed_.notify_all();
    Reply reply;
    reply.new_session_id = s->id;
    reply.stream = Cursor{s->id, stream, 0, clock_.now() + KEEP_ALIVE_INTERVAL};
    return reply;
  }
  if (message.is_array()) {
    // Only a session of the revision that defined batches may send them; to
    // anyone else an array is no message at all.
    const auto it = session_id ? sessions_.find(*session_id) : sessions_.end();
    if (it == sessions_.end() || !accepts_batches(it->second->protocol_version) || message.empty()) {
      return Refusal{415, "fail to deserialize request body " + check_jsonrpc_message(message).error().short_text()};
    }
  }
  auto found = find_session(session_id, protocol_version);
  if (auto* refusal = std::get_if<Refusal>(&found)) return *refusal;
  const auto& session = std::get<std::shared_ptr<Session>>(found);
  std::vector<const Json*> messages;
  if (message.is_array()) {
    for (const Json& m : message) messages.push_back(&m);
  } else {
    messages.push_back(&message);
  }
  if (auto refusal = repeated_request_id(*session, messages)) return *refusal;
  Reply reply = handle_in_session(session, messages);
  changed_.notify_all();
  return reply;
}

// A request id names one call of the session until it is answered (a
// cancellation names it too), so a second request under the id of a call in
// flight, or twice in one batch, is refused whole before anything runs.
std::optional<Refusal> McpSessions::repeated_request_id(const Session& session,
                                                        const std::vector<const Json*>& messages) const {
  std::vector<std::string> keys;
  for (const Json* m : messages) {
    if (!is_request(*m)) continue;
    std::string key = json_compact((*m)["id"]);
    if (session.calls.count(key) > 0 || std::find(keys.begin(), keys.end(), key) != keys.end()) {
      return Refusal{400, fmt::format("Bad Request: request id {} is already in use in this session", key)};
    }
    keys.push_back(std::move(key));
  }
  return std::nullopt;
}

void McpSessions::handle_notification(Session& session, const Json& message) {
  if (!message.contains("method")) return;  // a response to a request this server never sends
  const std::string method = message["method"];
  if (method == "notifications/initialized") {
    session.initialized = true;
  } else if (method == "notifications/cancelled") {
    // Calls are keyed by ids that passed valid_id; anything else names none of them.
    const Json& request_id = member(member(message, "params"), "requestId");
    const auto it = valid_id(request_id) ? session.calls.find(json_compact(request_id)) : session.calls.end();
    if (it != session.calls.end()) {
      it->second->cancelled = true;
      it->second->stop.request_stop();
      session.calls.erase(it);
    }
  }
}

// Notifications and responses get 202; requests get one stream that carries
// their answers and ends with the last of them.
McpSessions::Reply McpSessions::handle_in_session(const std::shared_ptr<Session>& session,
                                                  const std::vector<const Json*>& messages) {
  Reply reply;
  if (std::none_of(messages.begin(), messages.end(), [](const Json* m) { return is_request(*m); })) {
    for (const Json* m : messages) handle_notification(*session, *m);
    reply.accepted = true;
    return reply;
  }
  auto stream = new_stream(*session);
  reply.stream = Cursor{session->id, stream, 0, clock_.now() + KEEP_ALIVE_INTERVAL};
  for (const Json* m : messages) {
    if (is_request(*m)) {
      answer(session, stream, *m);
    } else {
      handle_notification(*session, *m);
    }
  }
  if (stream->calls.empty()) {
    stream->complete = true;
    stream->completed_at = clock_.now();
  }
  return reply;
}

void McpSessions::answer(const std::shared_ptr<Session>& session, const std::shared_ptr<Stream>& stream,
                         const Json& request) {
  const std::string method = request["method"];
  const Json& id = request["id"];
  if (method == "initialize") {
    push_event(*session, *stream, rpc_error(id, -32600, "Invalid Request: the session is already initialized"));
  } else if (method == "ping") {
    push_event(*session, *stream, rpc_result(id, OrderedJson::object()));
  } else if (auto tool = dispatch_tool_request(*session->server, method, id, member(request, "params"))) {
    if (tool->response) {
      push_event(*session, *stream, *tool->response);
    } else {
      start_call(session, stream, id, std::move(*tool));
    }
  } else {
    push_event(*session, *stream, rpc_error(id, -32601, "Method not found"));
  }
}

void McpSessions::start_call(const std::shared_ptr<Session>& session, const std::shared_ptr<Stream>& stream,
                             const Json& id, ToolRequest tool) {
  auto call = std::make_shared<Call>();
  call->session = session;
  call->stream = stream;
  call->key = json_compact(id);
  session->calls[call->key] = call;
  stream->calls.push_back(call);
  auto server = session->server;  // keeps the catalogue the run refers to alive
  run_tool(tool.lane, [this, call, server, id, run = std::move(tool.run)] {
    const std::stop_token token = call->stop.get_token();
    std::optional<ToolOutcome> outcome;
    if (!token.stop_requested()) outcome = run(token);
    const OrderedJson response = outcome ? rpc_result(id, tool_result_value(*outcome)) : OrderedJson();
    std::vector<std::shared_ptr<Stream>> let_go;  // freed after the lock is let go
    std::unique_lock lock(mutex_);
    auto s = call->session.lock();
    auto st = call->stream.lock();
    const bool live = s && !s->closed && !shut_down_ && !call->cancelled;
    if (outcome && st && live) push_event(*s, *st, response);
    if (st) {
      std::erase(st->calls, call);
      if (st->calls.empty()) {
        st->complete = true;
        st->completed_at = clock_.now();
        st->orphaned_since.reset();
      }
    }
    if (s) {
      const auto it = s->calls.find(call->key);
      if (it != s->calls.end() && it->second == call) s->calls.erase(it);
      s->last_activity = clock_.now();
      let_go = let_go_unread_answers_locked(*s);
    }
    ++generation_;
    lock.unlock();
    changed_.notify_all();
  });
}

// Past the session's queue limit, the finished streams whose client went
// away before reading them go, the oldest first: their answers were kept only
// for a client that might come back for them. A stream a connection is
// writing keeps its answers for that connection.
std::vector<std::shared_ptr<McpSessions::Stream>> McpSessions::let_go_unread_answers_locked(Session& session) {
  std::vector<std::shared_ptr<Stream>> dropped;
  for (auto it = session.streams.begin(); session.queued > SESSION_QUEUE_LIMIT && it != session.streams.end();) {
    const Stream& stream = *it->second;
    const uint64_t number = it->first;
    ++it;
    if (number != 0 && stream.complete && stream.attached == 0 && undelivered(stream) > 0) {
      dropped.push_back(drop_stream_locked(session, number));
    }
  }
  return dropped;
}

McpSessions::Event McpSessions::next(Cursor& cursor) {
  std::unique_lock lock(mutex_);
  Stream& stream = *cursor.stream;
  while (true) {
    const auto it = sessions_.find(cursor.session_id);
    if (shut_down_ || it == sessions_.end() || it->second->closed) return Event{Event::Closed, {}};
    // A later GET of the same stream took it over.
    if (cursor.writer != stream.writers) return Event{Event::Closed, {}};
    // Held while waiting: a DELETE may take the session out of the map meanwhile.
    const std::shared_ptr<Session> held = it->second;
    Session& session = *held;
    if (cursor.next < stream.events.size()) {
      const uint64_t index = cursor.next++;
      if (index >= std::max<uint64_t>(stream.delivered, 1) && session.queued > 0) --session.queued;
      stream.delivered = std::max(stream.delivered, index + 1);
      if (stream.events[index].empty()) continue;  // no priming event in this revision
      // Copied under the lock: a tool's answer appended meanwhile may move the events.
      return Event{Event::Message, stream.events[index]};
    }
    if (stream.complete) return Event{Event::Closed, {}};
    const auto now = clock_.now();
    if (now >= cursor.keep_alive_due) {
      cursor.keep_alive_due = now + KEEP_ALIVE_INTERVAL;
      return Event{Event::KeepAlive, ":\n\n"};
    }
    const std::size_t seen = stream.events.size();
    const bool woke = clock_.wait_until(lock, changed_, stop_.get_token(),
                                        std::min(cursor.keep_alive_due, now + LIVENESS_CHECK), [&] {
                                          return shut_down_ || stream.events.size() != seen || stream.complete ||
                                                 session.closed || cursor.writer != stream.writers;
                                        });
    if (!woke && clock_.now() < cursor.keep_alive_due) return Event{Event::Tick, {}};
  }
}

void McpSessions::detach(const Cursor& cursor, bool acknowledged) {
  std::vector<std::shared_ptr<Stream>> let_go;  // freed after the lock is let go
  {
    std::lock_guard lock(mutex_);
    Stream& stream = *cursor.stream;
    if (--stream.attached == 0 && !stream.calls.empty()) stream.orphaned_since = clock_.now();
    const auto it = sessions_.find(cursor.session_id);
    if (it != sessions_.end()) {
      Session& session = *it->second;
      // Written whole to a client that has it all: kept for nobody. The
      // session's own stream never ends, and a stream a later GET took over
      // is that GET's.
      const auto kept = session.streams.find(stream.number);
      if (acknowledged && stream.number != 0 && stream.complete && stream.attached == 0 &&
          cursor.writer == stream.writers && cursor.next >= stream.events.size() && kept != session.streams.end() &&
          kept->second == cursor.stream) {
        let_go.push_back(drop_stream_locked(session, stream.number));
      }
      // A client that went away before reading its answers left them to the queue.
      auto unread = let_go_unread_answers_locked(session);
      let_go.insert(let_go.end(), unread.begin(), unread.end());
    }
    ++generation_;
  }
  changed_.notify_all();
}

std::variant<Refusal, McpSessions::Cursor> McpSessions::open_stream(const std::optional<std::string>& session_id,
                                                                    const std::optional<std::string>& protocol_version,
                                                                    const std::optional<std::string>& last_event_id) {
  std::lock_guard lock(mutex_);
  auto found = find_session(session_id, protocol_version);
  if (auto* refusal = std::get_if<Refusal>(&found)) return *refusal;
  Session& session = *std::get<std::shared_ptr<Session>>(found);
  Cursor cursor{session.id, session.streams.at(0), 0, clock_.now() + KEEP_ALIVE_INTERVAL};
  if (last_event_id && !last_event_id->empty()) {
    // A stream no longer kept (past its retention, or let go from the queue)
    // is refused: answering with the session's own stream would take that
    // stream from the client's own GET, and leave the client waiting for an
    // answer that never comes on it.
    const auto event = parse_event_id(*last_event_id);
    const auto it = event ? session.streams.find(event->stream) : session.streams.end();
    if (it == session.streams.end()) {
      return Refusal{404, "Not Found: the stream of Last-Event-Id " + *last_event_id + " is no longer kept"};
    }
    cursor.stream = it->second;
    // The event after the one named; an index at or past the end (the
    // largest one included, whose successor would wrap to 0) names nothing
    // still to come.
    const uint64_t kept = it->second->events.size();
    cursor.next = event->index < kept ? event->index + 1 : kept;
  }
  ++cursor.stream->attached;
  cursor.writer = ++cursor.stream->writers;  // the connection writing it so far ends
  cursor.stream->orphaned_since.reset();
  changed_.notify_all();
  return cursor;
}

std::optional<Refusal> McpSessions::close(const std::optional<std::string>& session_id,
                                          const std::optional<std::string>& protocol_version) {
  {
    std::lock_guard lock(mutex_);
    auto found = find_session(session_id, protocol_version);
    if (auto* refusal = std::get_if<Refusal>(&found)) return *refusal;
    auto session = std::get<std::shared_ptr<Session>>(found);
    close_locked(*session);
    sessions_.erase(session->id);
    ++generation_;
  }
  changed_.notify_all();
  return std::nullopt;
}

}  // namespace orlavine::mcp
