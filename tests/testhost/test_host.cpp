/*
 * Serves a web page's native side over local HTTP. start() installs the routes, binds a port and
 * runs the server on a thread of its own; each request then passes a Host and Origin check before
 * its route sees it. Calls go on to the FakeShell base and come back as an envelope, while
 * on_emitted() puts events into queues that the open /events streams drain. Those queues and the
 * stopping flag share one mutex and condition variable. stop() must wake the streams before it
 * joins the server thread.
 */
#include "testhost/test_host.h"

#include <httplib.h>
#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "platform/bridge_script.h"
#include "platform/content_policy.h"
#include "ui_assets/ui_assets.h"

namespace orlavine::testhost {

using platform::EmittedEvent;
using platform::FakeReply;

namespace {

// Each byte gives two digits, high half first: 0x3f becomes "3f", so 32 bytes make 64 characters.
// If the random source fails the process aborts rather than run with a predictable token.
std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) std::abort();
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Equal-length comparison that does not stop at the first difference.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences pile up in diff and a later match cannot clear them: 'a' ^ 'b' leaves 3, which
  // stays set to the end.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Bounds how long one /invoke request holds its server thread when a command never replies.
constexpr auto kReplyWait = std::chrono::minutes(10);

// One open /events stream. The queue holds serialised events that the stream has not yet written.
struct EventClient {
  std::string label;
  std::deque<std::string> queue;
};

}  // namespace

// The token and nonce are made with the object and last for its life; the port stays 0 until
// start() binds one.
struct TestHost::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string token = random_hex(32);
  std::string nonce = random_hex(16);
  // Commands run one at a time in arrival order, as on a window thread.
  std::mutex dispatch;

  // Guards clients, their queues and stopping. The streams wait on events_cv with this mutex.
  std::mutex events_mutex;
  std::condition_variable events_cv;
  // A list, because each stream keeps an iterator to its own entry, which must stay valid while
  // other streams come and go.
  std::list<EventClient> clients;
  bool stopping = false;
};

TestHost::TestHost(platform::ShellConfig config) : FakeShell(std::move(config)), impl_(std::make_unique<Impl>()) {}

// The server thread uses impl_ and the base class through this object, so it has to end before
// either is destroyed.
TestHost::~TestHost() { stop(); }

int TestHost::port() const { return impl_->port; }
const std::string& TestHost::token() const { return impl_->token; }
// Means something only after start() has succeeded, as the port is part of it; page_url() and
// audio_base() build on it.
std::string TestHost::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::string TestHost::page_url(const std::string& label) const {
  return origin() + "/index.html?token=" + impl_->token + "&label=" + label;
}
// The token sits in the path: media elements cannot add headers.
std::string TestHost::audio_base() const { return origin() + "/t/" + impl_->token + "/orlavine-audio/"; }

void TestHost::on_emitted(const EmittedEvent& event) {
  const std::string data = json_compact(Json{{"event", event.event}, {"payload", event.payload}});
  std::lock_guard lock(impl_->events_mutex);
  for (auto& c : impl_->clients) {
    // Without a target each stream gets a copy; with one, only streams opened under that label. An
    // event emitted while no stream matches is dropped, not kept for a later one.
    if (!event.target || *event.target == c.label) c.queue.push_back(data);
  }
  impl_->events_cv.notify_all();
}

Status TestHost::start() {
  Impl& m = *impl_;
  auto& server = m.server;

  // Host and Origin must be this host's own: a page of another origin, or a
  // name rebound to 127.0.0.1, gets nothing.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Read per request, since the port is not yet known when this handler is installed.
    const std::string port = std::to_string(impl_->port);
    const std::string host = req.get_header_value("Host");
    const bool host_ok = host == "127.0.0.1:" + port || host == "localhost:" + port;
    // A request without an Origin header passes here, as browsers leave it out of plain page
    // loads; the routes' own token checks still apply.
    bool origin_ok = true;
    if (req.has_header("Origin")) {
      const std::string o = req.get_header_value("Origin");
      origin_ok = o == "http://127.0.0.1:" + port || o == "http://localhost:" + port;
    }
    if (host_ok && origin_ok) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  auto token_ok = [this](const httplib::Request& req) {
    // The query parameter is for page loads and event streams, where a browser lets the page set
    // no headers. An empty value fails on its length.
    std::string given = req.get_header_value("X-Orlavine-Token");
    if (given.empty()) given = req.get_param_value("token");
    return same_secret(given, impl_->token);
  };
  auto refuse = [](httplib::Response& res) {
    res.status = 401;
    res.set_content("token required", "text/plain");
  };

  server.Post("/invoke", [this, token_ok, refuse](const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req)) return refuse(res);
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object and so gets the 400 below.
    Json message = Json::parse(req.body, nullptr, false);
    if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) {
      res.status = 400;
      res.set_content("bad call", "text/plain");
      return;
    }
    const std::string kind = message.value("kind", "invoke");
    const std::string name = message["name"];
    Json args = message.contains("args") ? message["args"] : Json::object();
    std::string window = req.get_header_value("X-Orlavine-Window");
    if (window.empty()) window = "main";
    std::future<FakeReply> reply;
    {
      // The lock covers only the start of the call. The wait for the reply is outside it, so a
      // command that answers later from a task does not hold up the next one.
      std::lock_guard lock(impl_->dispatch);
      reply = kind == "shell" ? page_op(name, std::move(args), window) : invoke(name, std::move(args), window);
    }
    std::string answer;
    if (reply.wait_for(kReplyWait) != std::future_status::ready) {
      // The envelope takes JSON text, so the message is serialised into a quoted string first. A
      // failed command still answers with HTTP 200; the failure shows in the envelope.
      answer = platform::reply_envelope(false, json_compact(Json("no reply from " + name)));
    } else {
      FakeReply r = reply.get();
      // As the bodies wrote it: the page reads the fields in their order.
      answer = platform::reply_envelope(r.ok, r.text);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(answer, "application/json");
  });

  server.Get("/events", [this, token_ok, refuse](const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req)) return refuse(res);
    std::list<EventClient>::iterator client;
    {
      std::lock_guard lock(impl_->events_mutex);
      // Registered before the stream sends its first bytes, so whoever has seen the opening
      // comment misses no later event.
      client = impl_->clients.insert(impl_->clients.end(), EventClient{req.get_param_value("label"), {}});
    }
    res.set_header("Cache-Control", "no-store");
    bool opened = false;
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, client, opened](size_t, httplib::DataSink& sink) mutable {
          if (!opened) {
            opened = true;
            // A line starting with a colon is a comment in an event stream: it tells the reader
            // that the stream is open without raising an event.
            const std::string hello = ": open\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::unique_lock lock(impl_->events_mutex);
          // The time limit makes an idle stream come round twice a second to test whether its
          // connection is still writable; without it a departed reader would go unnoticed until
          // the next event.
          impl_->events_cv.wait_for(lock, std::chrono::milliseconds(500),
                                    [&] { return impl_->stopping || !client->queue.empty(); });
          if (impl_->stopping) return false;
          while (!client->queue.empty()) {
            const std::string frame = "data: " + client->queue.front() + "\n\n";
            client->queue.pop_front();
            if (!sink.write(frame.data(), frame.size())) return false;
          }
          return sink.is_writable();
        },
        [this, client](bool) {
          // Runs when the response is done with, however it ended, and takes the entry out so that
          // events stop queueing for it.
          std::lock_guard lock(impl_->events_mutex);
          impl_->clients.erase(client);
        });
  });

  // Registered URI schemes (the audio scheme) under the token path.
  server.Get(R"(/t/([0-9a-f]+)/([a-z-]+)(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
    if (!same_secret(req.matches[1], impl_->token)) {
      res.status = 401;
      return;
    }
    platform::SchemeRequest request;
    request.method = req.method;
    request.path = req.matches[3];
    request.uri = std::string(req.matches[2]) + "://localhost" + request.path;
    for (const auto& [k, v] : req.headers) request.headers.emplace_back(k, v);
    auto response = request_scheme(req.matches[2], request);
    if (!response) {
      res.status = 404;
      return;
    }
    res.status = response->status;
    std::string content_type = "application/octet-stream";
    uint64_t total = 0;
    // The total must be the whole file's size. With "bytes 0-99/5000" and a Content-Length of 100
    // it ends as 5000 in either order: the range overwrites the length, and the length counts only
    // while total is 0.
    for (const auto& [k, v] : response->headers) {
      if (strcasecmp(k.c_str(), "Content-Type") == 0) {
        content_type = v;
      } else if (strcasecmp(k.c_str(), "Content-Range") == 0) {
        // "bytes first-last/total"
        if (auto slash = v.rfind('/'); slash != std::string::npos) total = std::strtoull(v.c_str() + slash + 1, nullptr, 10);
      } else if (strcasecmp(k.c_str(), "Content-Length") == 0) {
        if (total == 0) total = std::strtoull(v.c_str(), nullptr, 10);
      } else {
        res.set_header(k.c_str(), v);
      }
    }
    if (!response->body_reader) {
      res.set_content(response->body, content_type.c_str());
      return;
    }
    // The server cuts the request's range out of the content it is given and writes the length
    // and range headers itself: it is told of the whole file, and asked only for the answered
    // range, which comes from the handler's body piece by piece as the server sends it.
    auto reader = std::make_shared<std::function<std::string()>>(std::move(response->body_reader));
    res.set_content_provider(static_cast<size_t>(total), content_type.c_str(),
                             [reader](size_t, size_t length, httplib::DataSink& sink) {
                               // The offset is ignored, so the reader has to yield its pieces in
                               // order. An empty piece breaks the transfer off.
                               std::string piece = (*reader)();
                               if (piece.empty()) return false;
                               sink.write(piece.data(), std::min(piece.size(), length));
                               return true;
                             });
  });

  // The embedded files; the entry document gets the bridge and needs the token.
  server.Get(R"(/.*)", [this, token_ok, refuse](const httplib::Request& req, httplib::Response& res) {
    // This pattern matches every GET path and routes are tried in the order they were added, so it
    // must stay the last. "/" is mapped first, so both spellings of the entry document meet the
    // token check.
    std::string key = req.path == "/" ? config().entry_path : req.path;
    auto asset = ui_assets::find_asset(key);
    if (!asset) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    std::string nonce;
    if (key == config().entry_path) {
      if (!token_ok(req)) return refuse(res);
      std::string label = req.get_param_value("label");
      if (label.empty()) label = "main";
      const std::string script =
          "<script nonce=\"" + impl_->nonce + "\">" +
          platform::bridge_script(platform::BridgeTransport::TestHost, {label, audio_base(), config().service_origin, impl_->token}) +
          "</script>";
      auto head = asset->bytes.find("<head>");
      // Goes right after the six characters of "<head>", ahead of the page's own scripts, or at
      // the very top if there is no such tag.
      asset->bytes.insert(head == std::string::npos ? 0 : head + 6, script);
      nonce = impl_->nonce;
    }
    res.set_header("Content-Security-Policy", platform::content_security_policy("", nonce));
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(asset->bytes), asset->mime.c_str());
  });

  // Bound here rather than on the thread, so the port is known and a failure can be reported when
  // start() returns.
  m.port = server.bind_to_any_port("127.0.0.1");
  if (m.port <= 0) return Err("test host: cannot listen on 127.0.0.1");
  m.thread = std::thread([this] { impl_->server.listen_after_bind(); });
  return Ok();
}

void TestHost::stop() {
  // True before a successful start and after an earlier stop, which lets the destructor call this
  // again.
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard lock(impl_->events_mutex);
    // Set under the lock so that a stream between testing its condition and going to sleep cannot
    // miss the wake-up. The streams then end, which the join below depends on.
    impl_->stopping = true;
  }
  impl_->events_cv.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

}  // namespace orlavine::testhost
