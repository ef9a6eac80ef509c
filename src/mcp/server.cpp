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
#include <cerrno>

#include "core/log.h"
#include "core/task.h"
#include "mcp/http_checks.h"
#include "mcp/sessions.h"

namespace orlavine::mcp {
namespace {

constexpr int kBacklog = 128;
// Open event streams each hold a connection thread, so the pool is wider than
// the library's default.
constexpr std::size_t kConnectionThreads = 64;
constexpr std::size_t kMaxDrainBytes = 2 * MAX_BODY_BYTES;

bool is_mcp_path(const std::string& path) { return path == "/mcp" || path.rfind("/mcp/", 0) == 0; }

std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

void refuse(httplib::Response& res, const Refusal& r) {
  res.status = r.status;
  res.set_content(r.text, "text/plain; charset=utf-8");
}

std::string sse_message(const OrderedJson& message) { return "event: message\ndata: " + json_compact(message) + "\n\n"; }

constexpr std::string_view kRetryField = "retry: 3000\n\n";
constexpr std::string_view kKeepAlive = ":\n\n";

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

void set_status(McpStatusCell& cell, bool running, std::optional<std::string> error, std::optional<uint16_t> port) {
  auto guard = cell.lock();
  if (!guard.ok()) return;  // a broken lock is skipped, never fatal
  auto& status = **guard;
  status.running = running;
  status.error = std::move(error);
  if (port) status.url = mcp_url(*port);
}

class HttpServer final : public McpServerHandle {
 public:
  HttpServer(std::shared_ptr<McpStatusCell> status, McpContext context)
      : status_(std::move(status)),
        sessions_(std::make_shared<McpSessions>(std::make_shared<const McpContext>(context), *context.clock)) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
    // Address reuse lets a restart bind while the last run's connections sit in
    // TIME_WAIT; no port sharing, so a second server cannot bind the same port.
    server_.set_socket_options([this](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listen_fd_ = sock;
    });
    server_.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return before_routing(req, res); });
    const std::string route = R"(/mcp(/.*)?)";
    server_.Post(route, [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) { post_with_body(req, res, reader); });
    server_.Post(route, [this](const httplib::Request& req, httplib::Response& res) { post(req, res, req.body); });
  }

  ~HttpServer() override {
    sessions_->shutdown();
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

  Status bind(uint16_t port) {
    const std::string address = fmt::format("127.0.0.1:{}", port);
    int bound = -1;
    if (port == 0) {
      bound = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
      bound = port;
    }
    if (bound <= 0) return Err(mcp_open_error(address, bind_errno(port)));
    ::listen(listen_fd_, kBacklog);  // the library listens with a short backlog
    port_ = static_cast<uint16_t>(bound);
    return Ok();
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
  httplib::Server::HandlerResponse before_routing(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!is_mcp_path(req.path)) {
      res.status = 404;
      return R::Handled;
    }
    if (auto r = check_host(header(req, "Host"))) return refuse(res, *r), R::Handled;
    if (auto r = check_origin(header(req, "Origin"))) return refuse(res, *r), R::Handled;
    const auto session_id = header(req, "Mcp-Session-Id");
    const auto version = header(req, "MCP-Protocol-Version");
    if (req.method == "GET") {
      if (!accept_admits(req.get_header_value("Accept"), "text/event-stream")) {
        return refuse(res, {406, "Not Acceptable: Client must accept text/event-stream"}), R::Handled;
      }
      if (auto r = sessions_->open_stream(session_id, version)) return refuse(res, *r), R::Handled;
      stream_session(res, *session_id);
      return R::Handled;
    }
    if (req.method == "DELETE") {
      if (auto r = sessions_->close(session_id, version)) return refuse(res, *r), R::Handled;
      res.status = 200;
      return R::Handled;
    }
    if (req.method != "POST") {
      res.set_header("Allow", "GET, POST, DELETE");
      return refuse(res, {405, "Method Not Allowed"}), R::Handled;
    }
    const std::string accept = req.get_header_value("Accept");
    if (!accept_admits(accept, "application/json") || !accept_admits(accept, "text/event-stream")) {
      return refuse(res, {406, "Not Acceptable: Client must accept both application/json and text/event-stream"}),
             R::Handled;
    }
    if (!is_json_content_type(req.get_header_value("Content-Type"))) {
      return refuse(res, {415, "Unsupported Media Type: Content-Type must be application/json"}), R::Handled;
    }
    return R::Unhandled;  // the POST route reads the body
  }

  void post_with_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    std::size_t seen = 0;
    reader([&](const char* data, std::size_t length) {
      seen += length;
      if (seen <= MAX_BODY_BYTES) body.append(data, length);
      // Past the limit the rest is drained, up to a bound, so the client reads
      // the refusal instead of a reset connection.
      return seen <= kMaxDrainBytes;
    });
    if (seen > MAX_BODY_BYTES) {
      res.set_header("Connection", "close");
      refuse(res, {413, payload_too_large_text()});
      return;
    }
    post(req, res, body);
  }

  void post(const httplib::Request& req, httplib::Response& res, const std::string& body) {
    Json message;
    try {
      message = Json::parse(body);
    } catch (const Json::exception& e) {
      return refuse(res, {415, std::string("fail to deserialize request body ") + e.what()});
    }
    if (auto shape = check_jsonrpc_message(message); !shape.ok()) {
      return refuse(res, {415, "fail to deserialize request body " + shape.error().short_text()});
    }
    auto outcome = sessions_->post(header(req, "Mcp-Session-Id"), header(req, "MCP-Protocol-Version"), message);
    if (auto* r = std::get_if<Refusal>(&outcome)) return refuse(res, *r);
    auto reply = std::get<McpSessions::Reply>(std::move(outcome));
    if (reply.accepted) {
      res.status = 202;
      return;
    }
    res.status = 200;
    if (!reply.new_session_id.empty()) res.set_header("Mcp-Session-Id", reply.new_session_id);
    res.set_header("Cache-Control", "no-cache");
    struct Stream {
      bool started = false;
      std::optional<OrderedJson> response;
      std::shared_ptr<McpSessions::Call> call;
    };
    auto stream = std::make_shared<Stream>();
    stream->response = std::move(reply.response);
    stream->call = std::move(reply.call);
    auto sessions = sessions_;
    res.set_chunked_content_provider("text/event-stream", [stream, sessions](std::size_t, httplib::DataSink& sink) {
      if (!stream->started) {
        stream->started = true;
        if (!write(sink, kRetryField)) return false;
      }
      if (!stream->response && stream->call) {
        auto event = sessions->wait_call(stream->call);
        if (event.kind == McpSessions::Event::KeepAlive) return write(sink, kKeepAlive);
        if (event.kind == McpSessions::Event::Response) stream->response = std::move(event.response);
      }
      if (stream->response && !write(sink, sse_message(*stream->response))) return false;
      sink.done();
      return true;
    });
  }

  void stream_session(httplib::Response& res, const std::string& session_id) {
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    auto sessions = sessions_;
    auto started = std::make_shared<bool>(false);
    res.set_chunked_content_provider("text/event-stream", [sessions, session_id, started](std::size_t,
                                                                                        httplib::DataSink& sink) {
      if (!*started) {
        *started = true;
        return write(sink, kRetryField);
      }
      if (sessions->wait_stream(session_id).kind == McpSessions::Event::KeepAlive) return write(sink, kKeepAlive);
      sink.done();
      return true;
    });
  }

  std::shared_ptr<McpStatusCell> status_;
  std::shared_ptr<McpSessions> sessions_;
  httplib::Server server_;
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
  auto server = std::make_unique<HttpServer>(status, std::move(context));
  if (auto bound = server->bind(port); !bound.ok()) {
    log_line("mcp", bound.error().full_text());
    set_status(*status, false, bound.error().short_text(), std::nullopt);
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
