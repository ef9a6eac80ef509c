// A fake Orlavine service for tests: an HTTP server on 127.0.0.1 at a random
// port that answers from per-test scripts and records every request.
//
// While alive it is the program's service origin (API_BASE); the previous
// origin comes back when it is dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlavine::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The query as the server decoded it ("since" -> "12"); the first of a repeated key.
  std::map<std::string, std::string> query;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Declares a longer body than it sends, then drops the connection.
  bool cut_body = false;
};

// The reply used when the speech-to-text endpoint has no script: one
// segment, "Olá mundo.", with word timings.
ScriptedReply default_transcription_reply();

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:<port>"
  const std::string& origin() const { return origin_; }

  // Replies for one route, used one per request in order; after the last one
  // the route's default answers (404 for routes this fake does not know).
  void script(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies);
  void set_default(const std::string& method, const std::string& path, ScriptedReply reply);
  // Computes the reply for a route from the request, after its script runs out
  // (a stateful fake endpoint). Called with the fake's lock held: it must not
  // call back into this object.
  using Responder = std::function<ScriptedReply(const RecordedRequest&)>;
  void set_responder(const std::string& method, const std::string& path, Responder responder);
  // Looks at every request of a route before its script or responder: a
  // reply it returns answers the request instead (a script entry is then not
  // used up). How a strict fake refuses what does not conform, scripted or
  // not. Called with the fake's lock held, like a responder.
  using Checker = std::function<std::optional<ScriptedReply>(const RecordedRequest&)>;
  void set_checker(const std::string& method, const std::string& path, Checker checker);

  // While held, every request waits inside the server until release().
  void hold();
  void release();

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t in_flight() const;
  std::size_t max_in_flight() const;
  // Wait in real time (at most `limit`) until a count is reached; false on the limit.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  bool wait_for_in_flight(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::string origin_;
};

}  // namespace orlavine::testing
