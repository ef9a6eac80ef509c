#include "mcp/sessions.h"

#include <fmt/core.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>

#include "mcp/identity.h"

namespace orlavine::mcp {

struct McpSessions::Call {
  std::weak_ptr<Session> session;
  std::string key;  // the request id, compact
  std::optional<OrderedJson> response;
  bool cancelled = false;
  std::stop_source stop;
};

struct McpSessions::Session {
  std::string id;
  std::string protocol_version;
  std::shared_ptr<McpServer> server;
  Clock::time_point created;
  Clock::time_point last_activity;
  bool initialized = false;  // the client sent notifications/initialized
  bool closed = false;
  std::map<std::string, std::shared_ptr<Call>> calls;
};

namespace {

OrderedJson rpc_result(const Json& id, OrderedJson result) {
  OrderedJson r = OrderedJson::object();
  r["jsonrpc"] = "2.0";
  r["id"] = OrderedJson(id);
  r["result"] = std::move(result);
  return r;
}

OrderedJson rpc_error(const Json& id, int code, std::string message) {
  OrderedJson r = OrderedJson::object();
  r["jsonrpc"] = "2.0";
  r["id"] = OrderedJson(id);
  r["error"] = OrderedJson{{"code", code}, {"message", std::move(message)}};
  return r;
}

bool valid_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

const Json& member(const Json& object, const char* key) {
  static const Json kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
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

Status check_jsonrpc_message(const Json& m) {
  const Error bad("expected one JSON-RPC 2.0 request, notification or response");
  if (!m.is_object() || member(m, "jsonrpc") != "2.0") return bad;
  if (m.contains("method")) {
    if (!m["method"].is_string()) return bad;
    if (m.contains("id") && !valid_id(m["id"])) return bad;
    const Json& params = member(m, "params");
    if (!params.is_null() && !params.is_object()) return bad;
    return Ok();
  }
  if (m.contains("id") && (m.contains("result") || m.contains("error"))) return Ok();
  return bad;
}

McpSessions::McpSessions(std::shared_ptr<const McpContext> context, Clock& clock)
    : context_(std::move(context)), clock_(clock) {
  reaper_ = Task("mcp-sessions", [this](std::stop_token) { reap(); });
}

McpSessions::~McpSessions() { shutdown(); }

void McpSessions::shutdown() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    if (!shut_down_) {
      shut_down_ = true;
      for (auto& [id, s] : sessions_) close_locked(*s);
      sessions_.clear();
      ++generation_;
    }
    workers.swap(workers_);
  }
  stop_.request_stop();
  changed_.notify_all();
  reaper_.request_stop();
  reaper_.join();
  for (Worker& w : workers) w.task.join();
}

std::size_t McpSessions::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void McpSessions::close_locked(Session& session) {
  session.closed = true;
  for (auto& [key, call] : session.calls) {
    call->cancelled = true;
    call->stop.request_stop();
  }
  session.calls.clear();
}

// Closes sessions that saw nothing for the idle time, or no initialized
// notification within the initialize wait; a session with a call in flight is busy.
void McpSessions::reap() {
  std::unique_lock lock(mutex_);
  while (!shut_down_) {
    const auto now = clock_.now();
    auto next = now + std::chrono::hours(1);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      Session& s = *it->second;
      const auto due = s.initialized ? s.last_activity + SESSION_IDLE_TIMEOUT : s.created + INITIALIZE_TIMEOUT;
      if (s.calls.empty() && due <= now) {
        close_locked(s);
        it = sessions_.erase(it);
        changed_.notify_all();
        continue;
      }
      if (s.calls.empty()) next = std::min(next, due);
      ++it;
    }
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
  it->second->last_activity = clock_.now();
  ++generation_;
  return it->second;
}

std::variant<Refusal, McpSessions::Reply> McpSessions::post(const std::optional<std::string>& session_id,
                                                            const std::optional<std::string>& protocol_version,
                                                            const Json& message) {
  const bool is_request = message.contains("method") && message.contains("id");
  std::unique_lock lock(mutex_);
  if (shut_down_) return Refusal{404, "Not Found: Session not found"};
  if (!session_id && is_request && message["method"] == "initialize") {
    auto s = std::make_shared<Session>();
    s->id = new_session_id();
    const Json& requested = member(member(message, "params"), "protocolVersion");
    s->protocol_version = negotiate_protocol_version(requested.is_string() ? requested.get<std::string>() : "");
    s->server = std::make_shared<McpServer>(context_);
    s->created = s->last_activity = clock_.now();
    sessions_.emplace(s->id, s);
    ++generation_;
    changed_.notify_all();
    Reply reply;
    reply.new_session_id = s->id;
    reply.response = rpc_result(message["id"], server_info(s->protocol_version));
    return reply;
  }
  auto found = find_session(session_id, protocol_version);
  if (auto* refusal = std::get_if<Refusal>(&found)) return *refusal;
  Reply reply = handle_in_session(std::get<std::shared_ptr<Session>>(found), message);
  changed_.notify_all();
  return reply;
}

McpSessions::Reply McpSessions::handle_in_session(const std::shared_ptr<Session>& session, const Json& message) {
  Reply reply;
  if (!message.contains("method")) {  // a response to a request this server never sends
    reply.accepted = true;
    return reply;
  }
  const std::string method = message["method"];
  const Json& params = member(message, "params");
  if (!message.contains("id")) {
    if (method == "notifications/initialized") {
      session->initialized = true;
    } else if (method == "notifications/cancelled") {
      const Json& request_id = member(params, "requestId");
      const auto it = session->calls.find(json_compact(request_id));
      if (it != session->calls.end()) {
        it->second->cancelled = true;
        it->second->stop.request_stop();
        session->calls.erase(it);
      }
    }
    reply.accepted = true;
    return reply;
  }
  const Json& id = message["id"];
  if (method == "initialize") {
    reply.response = rpc_error(id, -32600, "Invalid Request: the session is already initialized");
  } else if (method == "ping") {
    reply.response = rpc_result(id, OrderedJson::object());
  } else if (method == "tools/list") {
    reply.response = rpc_result(id, OrderedJson{{"tools", session->server->catalogue().list()}});
  } else if (method == "tools/call") {
    StartedCall started = start_tool_call(*session->server, params);
    if (started.error) {
      reply.response = rpc_error(id, started.error->code, started.error->message);
    } else {
      reply.call = start_call(session, id, std::move(started.run));
    }
  } else {
    reply.response = rpc_error(id, -32601, "Method not found");
  }
  return reply;
}

std::shared_ptr<McpSessions::Call> McpSessions::start_call(const std::shared_ptr<Session>& session, const Json& id,
                                                           ToolRun run) {
  auto call = std::make_shared<Call>();
  call->session = session;
  call->key = json_compact(id);
  session->calls[call->key] = call;

  // Reap the tasks of calls that have ended before adding one.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.done->load()) return false;
    w.task.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto server = session->server;  // keeps the catalogue the run refers to alive
  workers_.push_back(Worker{
      Task("mcp-tool",
           [this, call, server, done, id, run = std::move(run), token = call->stop.get_token()] {
             ToolOutcome outcome = run(token);
             {
               std::lock_guard lock(mutex_);
               if (!call->cancelled) call->response = rpc_result(id, tool_result_value(outcome));
               if (auto s = call->session.lock()) {
                 const auto it = s->calls.find(call->key);
                 if (it != s->calls.end() && it->second == call) s->calls.erase(it);
                 s->last_activity = clock_.now();
               }
               ++generation_;
             }
             changed_.notify_all();
             done->store(true);
           }),
      done});
  return call;
}

McpSessions::Event McpSessions::wait_call(const std::shared_ptr<Call>& call) {
  std::unique_lock lock(mutex_);
  const auto deadline = clock_.now() + KEEP_ALIVE_INTERVAL;
  const auto ready = [&] { return call->response.has_value() || call->cancelled || shut_down_; };
  clock_.wait_until(lock, changed_, stop_.get_token(), deadline, ready);
  if (call->response) return Event{Event::Response, *call->response};
  if (call->cancelled || shut_down_) return Event{Event::Closed, {}};
  return Event{Event::KeepAlive, {}};
}

std::optional<Refusal> McpSessions::open_stream(const std::optional<std::string>& session_id,
                                                const std::optional<std::string>& protocol_version) {
  std::lock_guard lock(mutex_);
  auto found = find_session(session_id, protocol_version);
  if (auto* refusal = std::get_if<Refusal>(&found)) return *refusal;
  changed_.notify_all();
  return std::nullopt;
}

McpSessions::Event McpSessions::wait_stream(const std::string& session_id) {
  std::unique_lock lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return Event{Event::Closed, {}};
  const std::shared_ptr<Session> session = it->second;
  const auto deadline = clock_.now() + KEEP_ALIVE_INTERVAL;
  clock_.wait_until(lock, changed_, stop_.get_token(), deadline, [&] { return session->closed || shut_down_; });
  if (session->closed || shut_down_) return Event{Event::Closed, {}};
  return Event{Event::KeepAlive, {}};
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
