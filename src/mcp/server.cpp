#include "mcp/server.h"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <mutex>

#include "core/log.h"
#include "core/semaphore.h"
#include "core/task.h"
#include "mcp/gated_server.h"
#include "mcp/http_checks.h"
#include "mcp/identity.h"
#include "mcp/sessions.h"
#include "mcp/stateless.h"

namespace orlavine::mcp {
namespace {

constexpr int kBacklog = 128;
// Every admitted connection holds a thread while it is open: a silent one
// until the read time-out, an event stream until it ends. Threads are made as
// connections come (and let go when idle), so that open streams and idle
// connections leave plenty for the requests of other clients.
constexpr std::size_t kConnectionThreads = 1024;
// Where accepted connections meet the peer gate. Asking the kernel who is at
// the other end takes a moment and a refusal nothing more, so two threads keep
// up with a flood while one slow answer does not hold up every other.
constexpr std::size_t kGateThreads = 2;
// Requests one connection serves before the server closes it; the library's
// default of five makes a client reconnect every few calls.
constexpr std::size_t kKeepAliveRequests = 10'000;
constexpr std::size_t kMaxDrainBytes = 2 * MAX_BODY_BYTES;
// Bodies turned into trees at once (LARGE_TREES_AT_ONCE of the large ones): a
// large body's tree may take ten times the body, a small one's up to a
// mebibyte, so that what the requests being read hold together stays within
// some hundred mebibytes however many clients send them. Large bodies are
// read into trees on threads of their own: a tree freed on a connection's
// thread would leave its blocks to that thread's heap, and a burst over many
// connections would keep as many trees.
constexpr std::size_t kSmallTreesAtOnce = 16;

bool is_mcp_path(const std::string& path) { return path == "/mcp" || path.rfind("/mcp/", 0) == 0; }

// A header's value; empty for one sent without a value, which the library
// drops, so that it is checked like any other value.
std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (req.has_header(name)) return req.get_header_value(name);
  if (GatedServer::had_empty_header(name)) return std::string();
  return std::nullopt;
}

void refuse(httplib::Response& res, const Refusal& r) {
  res.status = r.status;
  if (!r.text.empty()) res.set_content(r.text, "text/plain; charset=utf-8");
}

// Ends the connection with this answer: what the client sent after the part
// of the request that was read is no request.
void refuse_and_close(httplib::Response& res, const Refusal& r) {
  refuse(res, r);
  res.set_header("Connection", "close");
  GatedServer::close_after_answer();
}

// Whether a request has a body (that a refusal before the route leaves unread).
bool has_body(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// Whether the library reads the body as chunks (its own test: the header's
// whole value, in any letter case).
bool is_chunked(const httplib::Request& req) {
  std::string value = req.get_header_value("Transfer-Encoding");
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "chunked";
}

bool write(httplib::DataSink& sink, std::string_view bytes) { return sink.write(bytes.data(), bytes.size()); }

// Why binding failed: the same bind on a socket of our own gives the system's error.
int bind_errno(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return errno;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int code = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kBacklog) != 0) code = errno;
  ::close(fd);
  return code != 0 ? code : EADDRINUSE;
}

void set_status(McpStatusCell& cell, bool running, std::optional<std::string> error, std::optional<uint16_t> port,
                std::optional<uint16_t> port_taken = std::nullopt) {
  auto guard = cell.lock();
  if (!guard.ok()) return;  // a broken lock is skipped, never fatal
  auto& status = **guard;
  status.running = running;
  status.error = std::move(error);
  status.port_taken = port_taken;
  if (port) status.url = mcp_url(*port);
}

// Work a tool leaves running after its answer, when the application gave the
// server no place of its own for it: stopped and joined with the server.
struct Background {
  std::mutex mutex;
  std::vector<Task> tasks;
  bool stopped = false;

  void spawn(std::string name, std::function<void(std::stop_token)> body) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    tasks.emplace_back(std::move(name), std::move(body));
  }
  void stop() {
    std::vector<Task> running;
    {
      std::lock_guard lock(mutex);
      stopped = true;
      running.swap(tasks);
    }
    running.clear();  // each Task asks its thread to stop and joins it
  }
};

McpContext with_spawn(McpContext context, const std::shared_ptr<Background>& background) {
  if (!context.spawn) {
    context.spawn = [weak = std::weak_ptr(background)](std::string name, std::function<void(std::stop_token)> body) {
      if (auto b = weak.lock()) b->spawn(std::move(name), std::move(body));
    };
  }
  return context;
}

enum class Peer { Present, DoneSending, Gone };

// What a look at the connection tells without writing to it. A client that
// has finished sending may have gone, or only half-closed its side (which
// HTTP/1.1 allows) and still be reading: the two look the same until a write.
Peer peer_state(socket_t sock) {
  if (sock == INVALID_SOCKET) return Peer::Present;
  char byte = 0;
  const ssize_t n = ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return Peer::DoneSending;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Peer::Gone;
  return Peer::Present;
}

// Writes a stream to the connection of the request being handled: its
// events, keep-alives when due, and hands the stream back when the client is
// gone. `next` gives what to write and `gone` is called once the stream ends,
// with whether the whole stream, its end included, was written and
// acknowledged by the client's side (known before the connection reads its
// next request or ends, at most a second later). `Written` streams are told
// only whether they were written whole, as soon as they end.
enum class Told { Acknowledged, Written };
void stream_to(httplib::Response& res, std::function<StreamEvent()> next, std::function<void(bool)> gone,
               Told told = Told::Acknowledged) {
  res.set_chunked_content_provider(
      "text/event-stream",
      [next = std::move(next), socket = GatedServer::connection_socket()](std::size_t, httplib::DataSink& sink) {
        const auto event = next();
        switch (event.kind) {
          case StreamEvent::Message:
          case StreamEvent::KeepAlive:
            return write(sink, event.bytes);
          case StreamEvent::Tick:
            switch (peer_state(socket)) {
              case Peer::Present:
                return true;
              case Peer::Gone:
                return false;
              case Peer::DoneSending:
                // A keep-alive tells them apart: a closed client answers it
                // with a reset, which this write or the next look finds.
                return write(sink, ":\n\n");
            }
            return true;
          case StreamEvent::Closed:
            break;
        }
        sink.done();
        return true;
      },
      [gone = std::move(gone), told](bool written) {
        if (written && told == Told::Acknowledged) {
          GatedServer::when_acknowledged(gone);
        } else {
          gone(false);
        }
      });
}

void stream_session(httplib::Response& res, const std::shared_ptr<McpSessions>& sessions, McpSessions::Cursor cursor) {
  auto state = std::make_shared<McpSessions::Cursor>(std::move(cursor));
  stream_to(
      res, [sessions, state] { return sessions->next(*state); },
      [sessions, state](bool acknowledged) { sessions->detach(*state, acknowledged); });
}

class HttpServer final : public McpServerHandle {
 public:
  HttpServer(std::shared_ptr<McpStatusCell> status, McpContext context)
      : status_(std::move(status)),
        background_(std::make_shared<Background>()),
        context_(std::make_shared<const McpContext>(with_spawn(context, background_))),
        sessions_(std::make_shared<McpSessions>(context_, *context_->clock)),
        stateless_(std::make_shared<McpStateless>(
            context_, *context_->clock,
            [sessions = std::weak_ptr(sessions_)](ToolLane lane, std::function<void()> job) {
              if (auto s = sessions.lock()) s->run_tool(lane, std::move(job));
            })),
        gate_lane_(std::make_shared<WarmPool>("mcp-gate", kGateThreads)),
        connections_(std::make_shared<WarmPool>("mcp-connection", kConnectionThreads)),
        large_bodies_(std::make_shared<WarmPool>("mcp-parse", LARGE_TREES_AT_ONCE)),
        server_(gate_lane_, connections_) {
    sessions_->retire_idle_threads_of(gate_lane_);
    sessions_->retire_idle_threads_of(connections_);
    sessions_->retire_idle_threads_of(large_bodies_);
    server_.set_peer_gate(context.peer_gate);
    // Replies are small and a client waits for each one: without this, Nagle's
    // algorithm holds a reply's last bytes until the client's delayed ACK.
    // Accepted sockets take the option from the listening one.
    server_.set_tcp_nodelay(true);
    // Clients keep one connection for a whole session.
    server_.set_keep_alive_max_count(kKeepAliveRequests);
    // Address reuse lets a restart bind while the last run's connections sit in
    // TIME_WAIT (without it, reopening the app within a minute of closing it
    // with an assistant connected leaves the server down). Here it never lets
    // a socket bind a port another one listens on, and there is no port
    // sharing, so a second server cannot bind the same port.
    server_.set_socket_options([this](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listen_fd_ = sock;
    });
    // A request line the library could not read ends the connection with the
    // library's answer: where that request ends is unknown, so nothing after it
    // can be read as a request.
    server_.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
          if (req.path.empty()) {
            res.set_header("Connection", "close");
            GatedServer::close_after_answer();
          }
          return httplib::Server::HandlerResponse::Unhandled;
        }));
    server_.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return before_routing(req, res); });
    const std::string route = R"(/mcp(/.*)?)";
    server_.Post(route, [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) { post_with_body(req, res, reader); });
    server_.Post(route, [this](const httplib::Request& req, httplib::Response& res) { post(req, res, req.body); });
  }

  ~HttpServer() override {
    stateless_->shutdown();
    sessions_->shutdown();
    background_->stop();
    stopping_ = true;
    // stop() does nothing until the listener has entered its accept loop, so a
    // server dropped right after it started would otherwise never stop.
    while (listener_.joinable() && !listener_done_ && !server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_.stop();
    listener_.join();
  }

  uint16_t port() const override { return port_; }
  std::size_t session_count() const override { return sessions_->session_count(); }
  std::size_t queued_answers(const std::string& session_id) const override {
    return sessions_->queued_answers(session_id);
  }
  std::size_t kept_event_bytes(const std::string& session_id) const override {
    return sessions_->kept_event_bytes(session_id);
  }
  std::size_t requests_waiting_to_be_read() const override { return server_.large_requests_waiting(); }

  // 0, or the system's error code.
  int bind(uint16_t port) {
    int bound = -1;
    if (port == 0) {
      bound = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
      bound = port;
    }
    if (bound <= 0) return bind_errno(port);
    ::listen(listen_fd_, kBacklog);  // the library listens with a short backlog
    port_ = static_cast<uint16_t>(bound);
    return 0;
  }

  void serve() {
    listener_ = Task("mcp-server", [this] {
      const bool ok = server_.listen_after_bind();
      if (!ok && !stopping_) {
        const Error e = Error::last_os().context("o servidor parou");
        log_line("mcp", e.full_text());
        set_status(*status_, false, e.short_text(), std::nullopt);
      }
      listener_done_ = true;
    });
  }

 private:
  // Everything but a POST's body is answered here. What is answered here
  // leaves a body unread, so the connection ends with the answer when the
  // request has one (or has a method whose framing the library does not know).
  httplib::Server::HandlerResponse before_routing(const httplib::Request& req, httplib::Response& res) {
    const auto handled = answer_head(req, res);
    if (handled == httplib::Server::HandlerResponse::Handled &&
        (!GatedServer::foreign_method().empty() || has_body(req))) {
      res.set_header("Connection", "close");
      GatedServer::close_after_answer();
    }
    return handled;
  }

  // The path, Host and Origin checks come before the method's: a request for
  // another path, or from a page or a foreign name, is refused for that
  // whatever its method.
  httplib::Server::HandlerResponse answer_head(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    const auto refused = [&](const Refusal& r) {
      refuse(res, r);
      return R::Handled;
    };
    if (!is_mcp_path(req.path)) return refused({404, ""});
    // The library reads the first of repeated headers; a second Host line
    // may name another host than the one checked, so a request with two is
    // no request at all.
    if (GatedServer::header_lines("Host") > 1) return refused({400, "Bad Request: more than one Host header"});
    if (auto r = check_host(header(req, "Host"))) return refused(*r);
    if (auto r = check_origin(header(req, "Origin"))) return refused(*r);
    if (!GatedServer::foreign_method().empty() ||
        (req.method != "GET" && req.method != "POST" && req.method != "DELETE")) {
      res.set_header("Allow", "GET, POST, DELETE");
      return refused({405, "Method Not Allowed"});
    }
    const auto session_id = header(req, "Mcp-Session-Id");
    const auto version = header(req, "MCP-Protocol-Version");
    if (req.method == "GET") {
      if (!accept_admits(req.get_header_value("Accept"), "text/event-stream")) {
        return refused({406, "Not Acceptable: Client must accept text/event-stream"});
      }
      auto opened = sessions_->open_stream(session_id, version, header(req, "Last-Event-Id"));
      if (auto* r = std::get_if<Refusal>(&opened)) return refused(*r);
      res.status = 200;
      res.set_header("Cache-Control", "no-cache");
      stream_session(res, sessions_, std::get<McpSessions::Cursor>(std::move(opened)));
      return R::Handled;
    }
    if (req.method == "DELETE") {
      if (auto r = sessions_->close(session_id, version)) return refused(*r);
      res.status = 200;
      return R::Handled;
    }
    const std::string accept = req.get_header_value("Accept");
    if (!accept_admits(accept, "application/json") || !accept_admits(accept, "text/event-stream")) {
      return refused({406, "Not Acceptable: Client must accept both application/json and text/event-stream"});
    }
    if (!is_json_content_type(req.get_header_value("Content-Type"))) {
      return refused({415, "Unsupported Media Type: Content-Type must be application/json"});
    }
    return R::Unhandled;  // the POST route reads the body
  }

  // A body is run only when read whole: one cut short (the client stopped
  // sending, or its chunks do not add up) is refused, and the connection ends
  // with the refusal, since whatever the client sends next is no request.
  void post_with_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    // A body announced larger than the limit, or by a length that is no
    // length, is refused before any of it is waited for.
    const bool chunked = is_chunked(req);
    if (!chunked && req.has_header("Content-Length")) {
      if (auto r = check_content_length(req.get_header_value("Content-Length"))) return refuse_and_close(res, *r);
    }
    if (chunked) GatedServer::limit_chunked_body(MAX_BODY_BYTES);
    std::string body;
    // A body of announced length takes its room at once, not twice its
    // length while it grows.
    if (!chunked && req.has_header("Content-Length")) {
      body.reserve(std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10));
    }
    std::size_t seen = 0;
    const bool whole = reader([&](const char* data, std::size_t length) {
      seen += length;
      if (seen <= MAX_BODY_BYTES) body.append(data, length);
      // Past the limit the rest is drained, up to a bound, so the client reads
      // the refusal instead of a reset connection.
      return seen <= kMaxDrainBytes;
    });
    if (seen > MAX_BODY_BYTES || GatedServer::body_past_limit()) {
      return refuse_and_close(res, {413, payload_too_large_text()});
    }
    if (auto r = GatedServer::body_refusal()) return refuse_and_close(res, *r);
    if (!whole) return refuse_and_close(res, {400, "Bad Request: the request body could not be read whole"});
    post(req, res, std::move(body));
  }

  // The body's tree, read as parse_json_text reads it, on a thread of the
  // large bodies' lane. A body that does not read comes back as the reader's
  // text rather than its exception: the exception would be let go on either
  // thread, whichever drops the shared state last.
  struct LargeBody {
    Json tree;
    std::optional<std::string> refused;
  };
  LargeBody parse_large_body(const std::string& body) {
    auto done = std::make_shared<std::promise<LargeBody>>();
    auto tree = done->get_future();
    large_bodies_->enqueue([done, &body] {
      LargeBody read;
      try {
        read.tree = parse_json_text(body);
      } catch (const Json::exception& e) {
        read.refused = e.what();
      } catch (...) {
        done->set_exception(std::current_exception());
        return;
      }
      done->set_value(std::move(read));
    });
    return tree.get();
  }

  void post(const httplib::Request& req, httplib::Response& res, std::string body) {
    // Held until the message is handed on and its tree let go.
    const bool large = body.size() > SMALL_REQUEST_BYTES;
    const auto permit = (large ? large_trees_ : small_trees_).acquire({});
    Json message;
    // Let go of a value at a time once the message is handed on: a large
    // tree's own destructor would first list all its values beside it.
    struct Freed {
      Json& tree;
      ~Freed() { free_json_tree(tree); }
    } freed{message};
    try {
      if (large) {
        LargeBody read = parse_large_body(body);
        if (read.refused) return refuse(res, {415, "fail to deserialize request body " + *read.refused});
        message = std::move(read.tree);
      } else {
        message = parse_json_text(body);
      }
    } catch (const Json::exception& e) {
      return refuse(res, {415, std::string("fail to deserialize request body ") + e.what()});
    }
    body = std::string();
    // An array is a batch, which only a session of the revision that has them
    // may send; its messages are checked one by one.
    const bool batch = message.is_array() && !message.empty();
    const auto misshapen = [&](const Json& m) -> std::optional<Refusal> {
      if (auto shape = check_jsonrpc_message(m); !shape.ok()) {
        return Refusal{415, "fail to deserialize request body " + shape.error().short_text()};
      }
      return std::nullopt;
    };
    if (!batch) {
      if (auto r = misshapen(message)) return refuse(res, *r);
    } else {
      for (const Json& m : message) {
        if (auto r = misshapen(m)) return refuse(res, *r);
      }
    }
    const auto session_id = header(req, "Mcp-Session-Id");
    const auto version = header(req, "MCP-Protocol-Version");
    if (!batch && serves_without_session(session_id, version, message)) return post_stateless(req, res, message);
    auto outcome = sessions_->post(session_id, version, message);
    if (auto* r = std::get_if<Refusal>(&outcome)) return refuse(res, *r);
    auto reply = std::get<McpSessions::Reply>(std::move(outcome));
    if (reply.accepted) {
      res.status = 202;
      return;
    }
    res.status = 200;
    if (!reply.new_session_id.empty()) res.set_header("Mcp-Session-Id", reply.new_session_id);
    res.set_header("Cache-Control", "no-cache");
    stream_session(res, sessions_, std::move(*reply.stream));
  }

  // A request of a revision without sessions, or of a revision this server
  // does not know (answered with the ones it does). A revision without
  // sessions ignores Mcp-Session-Id, so a request of it that names an open
  // session of an earlier revision is served on its own; one that names a
  // session opened in its own revision (by initialize) stays in it, and one
  // of a revision this server does not know stays in any open session it
  // names, to be refused there. An initialize always opens a session.
  bool serves_without_session(const std::optional<std::string>& session_id, const std::optional<std::string>& version,
                              const Json& message) const {
    if (!version || is_session_protocol_version(*version)) return false;
    if (message.contains("id") && member(message, "method") == "initialize") return false;
    if (!session_id) return true;
    const auto spoken = sessions_->protocol_version_of(*session_id);
    if (!is_supported_protocol_version(*version)) return !spoken;
    return spoken != *version;
  }

  void post_stateless(const httplib::Request& req, httplib::Response& res, const Json& message) {
    const StatelessHeaders headers{header(req, "MCP-Protocol-Version"), header(req, "Mcp-Method"),
                                   header(req, "Mcp-Name")};
    auto reply = stateless_->post(headers, message);
    if (std::holds_alternative<McpStateless::Accepted>(reply)) {
      res.status = 202;
      return;
    }
    if (auto* answer = std::get_if<McpStateless::JsonAnswer>(&reply)) {
      res.status = answer->status;
      res.set_content(json_compact(answer->body), "application/json");
      return;
    }
    auto call = std::get<std::shared_ptr<McpStateless::Call>>(std::move(reply));
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    auto stateless = stateless_;
    stream_to(
        res, [stateless, call] { return stateless->next(*call); },
        [stateless, call](bool) { stateless->detach(*call); }, Told::Written);
  }

  std::shared_ptr<McpStatusCell> status_;
  std::shared_ptr<Background> background_;
  std::shared_ptr<const McpContext> context_;
  std::shared_ptr<McpSessions> sessions_;
  std::shared_ptr<McpStateless> stateless_;
  std::shared_ptr<WarmPool> gate_lane_;
  std::shared_ptr<WarmPool> connections_;
  std::shared_ptr<WarmPool> large_bodies_;
  GatedServer server_;
  Semaphore large_trees_{LARGE_TREES_AT_ONCE};
  Semaphore small_trees_{kSmallTreesAtOnce};
  socket_t listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listener_done_{false};
  Task listener_;
};

}  // namespace

Error mcp_open_error(const std::string& address, int os_code) {
  return Error(fmt::format("não consegui abrir {}: {}", address, Error::os(os_code).short_text()));
}

std::unique_ptr<McpServerHandle> run_mcp_server(uint16_t port, std::shared_ptr<McpStatusCell> status,
                                                McpContext context) {
  const auto port_holder = context.port_holder;
  auto server = std::make_unique<HttpServer>(status, std::move(context));
  if (const int code = server->bind(port); code != 0) {
    const Error error = mcp_open_error(fmt::format("127.0.0.1:{}", port), code);
    log_line("mcp", error.full_text());
    // Another program listens on the port the assistants were given: they
    // would talk to it, so say whose it is when that can be told.
    const bool taken = code == EADDRINUSE;
    if (taken && port_holder) {
      if (const auto holder = port_holder(port)) logf("mcp", "a porta {} está em uso por {}", port, *holder);
    }
    set_status(*status, false, error.short_text(), std::nullopt, taken ? std::optional<uint16_t>(port) : std::nullopt);
    return nullptr;
  }
  set_status(*status, true, std::nullopt, server->port());
  logf("mcp", "ouvindo em http://127.0.0.1:{}/mcp", server->port());
  server->serve();
  return server;
}

std::unique_ptr<McpServerHandle> start_mcp_server(const config::Config& config, std::shared_ptr<McpStatusCell> status,
                                                  McpContext context) {
  if (!config::mcp_enabled(config)) return nullptr;
  return run_mcp_server(config::mcp_port(config), std::move(status), std::move(context));
}

}  // namespace orlavine::mcp
