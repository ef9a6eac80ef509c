/*
 * Runs an httplib server on a thread of its own and answers requests from tables keyed by method
 * and path. A request is recorded and counted first, waits while the service is held, and then
 * gets its reply from the first source that has one; the reply is sent after the lock is released.
 * The test's calls and the server's workers meet in one State, guarded by one mutex. The
 * constructor makes the server the program's API base once it is running, and the destructor
 * undoes this before stopping it.
 */
#include "fakes/fake_service.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <thread>

#include "service/api_base.h"

namespace orlavine::testing {
namespace {
constexpr const char* HIDDEN_CONTENT_TYPE = "X-Fake-Original-Content-Type";
}  // namespace

// The members from `scripts` to `stopping` are read and written with `mutex` held.
struct FakeService::State {
  httplib::Server server;
  std::thread thread;

  mutable std::mutex mutex;
  // Arrivals, finished requests, release and stopping all signal here. Waiters with different
  // conditions share it, so it needs notify_all: notify_one could wake a waiter whose condition is
  // still false.
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedReply>> scripts;
  std::map<std::pair<std::string, std::string>, ScriptedReply> defaults;
  std::map<std::pair<std::string, std::string>, FakeService::Responder> responders;
  std::map<std::pair<std::string, std::string>, FakeService::Checker> checkers;
  std::vector<RecordedRequest> requests;
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;
  bool held = false;
  bool stopping = false;

  // Runs with `mutex` held. An emptied queue stays in `scripts`, so the lookup tests for an empty
  // queue as well as a missing one: with one scripted reply, the first request takes it and the
  // second falls through to the responder, the default or the 404.
  ScriptedReply next_reply(const RecordedRequest& request) {
    auto key = std::make_pair(request.method, request.path);
    if (auto it = checkers.find(key); it != checkers.end()) {
      if (auto refused = it->second(request)) return std::move(*refused);
    }
    if (auto it = scripts.find(key); it != scripts.end() && !it->second.empty()) {
      ScriptedReply r = std::move(it->second.front());
      it->second.pop_front();
      return r;
    }
    if (auto it = responders.find(key); it != responders.end()) return it->second(request);
    if (auto it = defaults.find(key); it != defaults.end()) return it->second;
    ScriptedReply missing;
    missing.status = 404;
    missing.body = R"({"error":{"message":"not found"}})";
    return missing;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    ScriptedReply reply;
    {
      std::unique_lock lock(mutex);
      RecordedRequest rec{req.method, req.path, {}, req.body, {}};
      for (const auto& [k, v] : req.params) rec.query.emplace(k, v);
      const bool hidden = req.has_header(HIDDEN_CONTENT_TYPE);
      for (const auto& [k, v] : req.headers) {
        // httplib adds these entries to the headers itself; the client did not send them.
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
        if (k == HIDDEN_CONTENT_TYPE) continue;
        if (hidden && k == "Content-Type") {
          rec.headers.emplace_back(k, req.get_header_value(HIDDEN_CONTENT_TYPE));
          continue;
        }
        rec.headers.emplace_back(k, v);
      }
      // The wait below lets go of the lock, and other requests may then grow `requests` and move
      // its elements, so the reply is worked out from a separate copy.
      const RecordedRequest recorded = rec;
      requests.push_back(std::move(rec));
      ++in_flight;
      max_in_flight = std::max(max_in_flight, in_flight);
      changed.notify_all();
      // Comes after recording and counting, so a test can hold, wait for requests to arrive and
      // look at them before they are answered. `stopping` frees held requests when the fake is
      // dropped.
      changed.wait(lock, [&] { return !held || stopping; });
      reply = next_reply(recorded);
      // The count drops once the reply is chosen, not once it is sent, so it can be 0 while the
      // client is still reading.
      --in_flight;
      changed.notify_all();
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.cut_body) {
      auto body = std::make_shared<std::string>(reply.body);
      // A 40-byte body is announced as 1040 bytes. The first call, at offset 0, sends the 40; the
      // next, at offset 40, returns false. The lambda shares the body because httplib calls it
      // after this method has returned.
      res.set_content_provider(body->size() + 1000, reply.content_type,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(body->data(), body->size());
                                 return offset == 0;  // false ends the connection mid-body
                               });
      return;
    }
    if (reply.body.size() > LARGE_BODY) {
      // Sent from the reply itself: a copy of a page of many meetings, into
      // memory just taken, would hold back its first byte by a fifth of a
      // second, which a device's timing would count as its own.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_content_provider(body->size(), reply.content_type,
                               [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, std::min(length, body->size() - offset));
                               });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }

  static constexpr std::size_t LARGE_BODY = std::size_t{1} << 20;
};

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    // The lengths are equal here, so one index serves both names. The casts matter: std::tolower
    // is undefined for a negative char.
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return v;
  }
  return std::nullopt;
}

ScriptedReply default_transcription_reply() {
  ScriptedReply reply;
  reply.body = R"({"text":"Olá mundo.","segments":[{"text":" Olá mundo.","start":0.0,"end":1.0,)"
               R"("no_speech_prob":0.01,"avg_logprob":-0.2}],)"
               R"("words":[{"word":"Olá","start":0.1,"end":0.4},{"word":"mundo","start":0.5,"end":0.9}]})";
  return reply;
}

FakeService::FakeService() : state_(std::make_shared<State>()) {
  // The handlers and the server thread take a raw pointer: a shared_ptr kept inside the server,
  // which State owns, would be a cycle and never be freed. The destructor joins the thread before
  // it lets go of State.
  State* s = state_.get();
  s->defaults[{"POST", "/v1/audio/transcriptions"}] = default_transcription_reply();
  auto handler = [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); };
  // httplib parses multipart bodies itself and leaves the raw body empty; the
  // fake records bytes on the wire, so it hides the content type from the
  // parser (before the body is read) and puts it back when recording.
  s->server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& r = const_cast<httplib::Request&>(req);
    auto it = r.headers.find("Content-Type");
    if (it != r.headers.end() && it->second.starts_with("multipart/form-data")) {
      r.headers.emplace(HIDDEN_CONTENT_TYPE, it->second);
      it->second = "application/octet-stream";
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s->server.Get(".*", handler);
  s->server.Post(".*", handler);
  s->server.Put(".*", handler);
  s->server.Delete(".*", handler);
  // One request per connection: a kept-alive connection would hold the
  // server's worker (and so the fake's shutdown) for seconds.
  s->server.set_keep_alive_max_count(1);
  // Each held request occupies a worker, so at most 16 can be in flight together; a seventeenth is
  // not recorded until a worker is free.
  s->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  const int port = s->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("fake service: bind failed");
  origin_ = "http://127.0.0.1:" + std::to_string(port);
  // listen_after_bind() blocks until the server is stopped, hence the thread. The port is already
  // bound, so the origin is known before it starts.
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  // stop() only takes effect once the server runs.
  while (!s->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  service::set_api_base_for_tests(origin_);
}

FakeService::~FakeService() {
  service::set_api_base_for_tests(std::nullopt);
  {
    // Set under the lock so that a handler between testing its condition and going to sleep cannot
    // miss it. Without this step, a request still held would keep its worker waiting and the join
    // below would not return.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

void FakeService::script(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(state_->mutex);
  // Appends: a second call for the same route queues behind what is left of the first.
  auto& queue = state_->scripts[{method, path}];
  for (auto& r : replies) queue.push_back(std::move(r));
}

void FakeService::set_default(const std::string& method, const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->defaults[{method, path}] = std::move(reply);
}

void FakeService::set_responder(const std::string& method, const std::string& path, Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->responders[{method, path}] = std::move(responder);
}

void FakeService::set_checker(const std::string& method, const std::string& path, Checker checker) {
  std::lock_guard lock(state_->mutex);
  state_->checkers[{method, path}] = std::move(checker);
}

void FakeService::hold() {
  std::lock_guard lock(state_->mutex);
  state_->held = true;
}

void FakeService::release() {
  {
    std::lock_guard lock(state_->mutex);
    state_->held = false;
  }
  state_->changed.notify_all();
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeService::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

std::size_t FakeService::in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

std::size_t FakeService::max_in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->max_in_flight;
}

bool FakeService::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->requests.size() >= n; });
}

bool FakeService::wait_for_in_flight(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // Unlike the request total, this count also falls, so a quick request can come and go unseen.
  // Use hold() first to make the wait dependable.
  return state_->changed.wait_for(lock, limit, [&] { return state_->in_flight >= n; });
}

}  // namespace orlavine::testing
