/*
 * Checks the HTTP layer, from header parsing and error texts up to whole request cycles against
 * local servers. The retry tests share one shape: a service is set up first, a RecordingClock
 * stands in for time, and send_with_retries runs on a thread of its own where the test has to step
 * in while it works. The outcome is then read from the returned Result, the waits the clock
 * recorded and the requests the service counted. Failures that need a real socket use a raw
 * listener, a closed port or an httplib server. The API base is shared state, so tests that set it
 * also reset it.
 */
#include "service/http.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "fakes/fake_service.h"
#include "service/api_base.h"
#include "transcribe/clock_support.h"

namespace orlavine::service {
namespace {

using orlavine::testing::AutoAdvance;
using orlavine::testing::FakeService;
using orlavine::testing::RecordingClock;
using orlavine::testing::ScriptedReply;

// Numbers end up between 1 and 3600 seconds: 0.2 and -4 rise to 1, while 1e30 and inf drop to
// 3600. 1e400 is beyond the range of a double and must still count as huge, not as unreadable.
// Dates, hex, nan and numbers followed by a stray byte give no value at all.
TEST(RetryAfter, ParsesSecondsAndClampsThem) {
  struct Case {
    std::optional<std::string> value;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"0.2", 1.0},        {"5", 5.0},          {"5.5", 5.5},
      {"2e1", 20.0},                {"  3\t", 3.0},      {"-4", 1.0},         {"+7", 7.0},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},   {"abc", std::nullopt}, {"", std::nullopt},
      {"0x10", std::nullopt},       {"1e30", 3600.0},    {"1e400", 3600.0},   {"inf", 3600.0},
      {"nan", std::nullopt},        {"3\x7f", std::nullopt}, {"3\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    HttpHeaders headers = {{"Content-Type", "text/plain"}};
    // The mixed case shows that header names are matched without regard to case.
    if (c.value) headers.emplace_back("ReTrY-AfTeR", *c.value);
    auto got = parse_retry_after(headers);
    // Presence has to agree before the values are compared, because the check below dereferences
    // both optionals.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.value.value_or("<none>");
    if (got) {
      EXPECT_DOUBLE_EQ(got->count(), *c.expected) << *c.value;
    }
  }
}

// A string at error.message, detail.message, message or error_message is taken as the text;
// failing that, the body itself is. A member that is there but not a string ends the search: with
// error.message set to 7, the later message "y" is ignored and the whole body comes back. A flat
// "error" string has no message inside, so there the search goes on to "z".
TEST(ApiErrorMessage, PointersInOrderThenTheBody) {
  const std::string long_body(1000, 'x');
  std::string accents;
  // Each é takes two bytes in UTF-8. The expected 600 bytes are therefore 300 characters, which
  // shows that the cut counts characters and cannot split one.
  for (int i = 0; i < 400; ++i) accents += "é";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"error":{"message":"busy"}})", "busy"},
      {R"({"detail":{"message":"x"}})", "x"},
      {R"({"detail":"x"})", R"({"detail":"x"})"},
      {R"({"message":"m","error_message":"e"})", "m"},
      {R"({"error_message":"e"})", "e"},
      {R"({"error":{"message":7},"message":"y"})", R"({"error":{"message":7},"message":"y"})"},
      {R"({"error":"flat","message":"z"})", "z"},
      {"plain text", "plain text"},
      {long_body, long_body.substr(0, 300)},
      {accents, accents.substr(0, 600)},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(api_error_message(body), expected) << body.substr(0, 60);
}

// The text drops the fraction, so 7.9 is shown as 7s, while find gives back the full 7.9. Code
// that needs the wait has to take it from RateLimited and not from the text. Context added on top,
// here twice, must not hide it.
TEST(RateLimitedError, TextAndRecognitionUnderContext) {
  Error e = RateLimited{Seconds(7.9), "devagar"}.to_error();
  EXPECT_EQ(e.full_text(), "limite de uso atingido (libera em 7s): devagar");
  Error wrapped = std::move(e).context("orlavine API").context("pedaço 3");
  auto found = RateLimited::find(wrapped);
  ASSERT_TRUE(found);
  EXPECT_DOUBLE_EQ(found->retry_after.count(), 7.9);
  EXPECT_EQ(found->detail, "devagar");
  EXPECT_FALSE(RateLimited::find(Error("HTTP 500 Internal Server Error: x")));
}

// Runs send_with_retries for one POST to the fake on its own thread.
struct Call {
  // The task captures this and the clock by reference, so a Call has to stay where it was built
  // and the clock has to outlive it. It starts sending at once, which is why tests script their
  // service before they create the Call.
  Call(RecordingClock& clock, std::string path, std::string body = "{}") {
    result = std::async(std::launch::async, [&clock, path, body, this] {
      return send_with_retries(
          [&]() -> Result<HttpRequest> {
            // Counted when a request is built, not when it arrives, so attempts that never reach a
            // service are seen too.
            ++factory_calls;
            return HttpRequest{"POST", api_url(path), {{"Content-Type", "application/json"}}, body};
          },
          clock, source.get_token());
    });
  }
  // Good for one call only, since future::get gives its value away.
  Result<Json> get() { return result.get(); }

  std::atomic<int> factory_calls{0};
  std::stop_source source;
  // Declared last and so destroyed first. The destructor of a future from std::async waits for the
  // task, which means the thread has ended before source and factory_calls, which it uses, are
  // destroyed.
  std::future<Result<Json>> result;
};

ScriptedReply reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// A 503 is tried again after 2 s and then 4 s, and the third one is returned without another wait.
// A 429 is waited out only if it asks for at most 5 s and an attempt is left; otherwise it comes
// back at once as a rate limit, with 60 s assumed when the header gives no number. The other error
// statuses here, and a 200 that is not JSON, end after one request.
TEST(SendWithRetries, RetryAndRateLimitTable) {
  const std::string busy = R"({"error":{"message":"busy"}})";
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;
    // An expected JSON null is a filled optional holding null, so it stays distinct from the empty
    // one that announces an error.
    std::optional<Json> value;  // else the error below
    std::string error;
    std::vector<double> waits;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"empty 200 is null", {reply(200, "")}, Json(nullptr), "", {}, 1},
      {"white space 200 is null", {reply(200, " \r\n\t")}, Json(nullptr), "", {}, 1},
      {"JSON 200", {reply(200, R"({"a":[1,2]})")}, Json::parse(R"({"a":[1,2]})"), "", {}, 1},
      {"three 503s", {reply(503, busy), reply(503, busy), reply(503, busy)}, {},
       "HTTP 503 Service Unavailable: busy", {2, 4}, 3},
      {"503 then success", {reply(503, busy), reply(200, "[]")}, Json::array(), "", {2}, 2},
      {"short 429 waits its second", {reply(429, busy, {{"Retry-After", "0.2"}}), reply(200, "1")}, Json(1), "", {1}, 2},
      {"short 429 on the third attempt is returned",
       {reply(429, busy, {{"Retry-After", "0.2"}}), reply(429, busy, {{"Retry-After", "0.2"}}),
        reply(429, busy, {{"Retry-After", "0.2"}})},
       {}, "limite de uso atingido (libera em 1s): busy", {1, 1}, 3},
      {"429 of exactly 5 s is waited", {reply(429, busy, {{"Retry-After", "5"}}), reply(200, "2")}, Json(2), "", {5}, 2},
      {"429 of 5.5 s is returned", {reply(429, busy, {{"Retry-After", "5.5"}})}, {},
       "limite de uso atingido (libera em 5s): busy", {}, 1},
      {"429 without a wait means 60 s", {reply(429, busy)}, {}, "limite de uso atingido (libera em 60s): busy", {}, 1},
      {"429 with a date means 60 s", {reply(429, "slow", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}})}, {},
       "limite de uso atingido (libera em 60s): slow", {}, 1},
      {"429 with a huge wait is clamped", {reply(429, "x", {{"Retry-After", "1e30"}})}, {},
       "limite de uso atingido (libera em 3600s): x", {}, 1},
      {"401 is not retried", {reply(401, R"({"detail":{"message":"token"}})")}, {}, "HTTP 401 Unauthorized: token", {}, 1},
      {"unknown status", {reply(499, "odd")}, {}, "HTTP 499 <unknown status code>: odd", {}, 1},
      {"invalid UTF-8 in an error body", {reply(400, "a\xff" "b")}, {}, "HTTP 400 Bad Request: a\xef\xbf\xbd" "b", {}, 1},
      {"non-JSON 200 is not retried", {reply(200, "hello")}, {}, "resposta não é JSON", {}, 1},
  };
  for (const auto& c : cases) {
    // Service, clock and counters are new for each case, so the counts below start from zero. The
    // AutoAdvance moves the clock through the backoffs, so no real seconds pass.
    FakeService fake;
    fake.script("POST", "/v1/test", c.replies);
    RecordingClock clock;
    AutoAdvance advance(clock);
    Call call(clock, "/v1/test");
    auto got = call.get();
    if (c.value) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().full_text();
      EXPECT_EQ(*got, *c.value) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().short_text(), c.error) << c.name;
    }
    EXPECT_EQ(clock.waits(), c.waits) << c.name;
    EXPECT_EQ(fake.request_count(), c.requests) << c.name;
    // Equal counts show that each attempt builds its own request through the factory and none
    // sends an earlier one again.
    EXPECT_EQ(call.factory_calls.load(), static_cast<int>(c.requests)) << c.name;
  }
}

// No AutoAdvance is needed: 12.5 s is over the 5 s that would be waited out, so the error returns
// without touching the clock. The wait and the detail must reach the caller as values, not only as
// text.
TEST(SendWithRetries, RateLimitCarriesItsWait) {
  FakeService fake;
  fake.script("POST", "/v1/test", {reply(429, R"({"message":"calma"})", {{"Retry-After", "12.5"}})});
  RecordingClock clock;
  Call call(clock, "/v1/test");
  auto got = call.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::RateLimited);
  auto limited = RateLimited::find(got.error());
  ASSERT_TRUE(limited);
  EXPECT_DOUBLE_EQ(limited->retry_after.count(), 12.5);
  EXPECT_EQ(limited->detail, "calma");
}

TEST(SendWithRetries, AReplyCutOffMidBodyIsATransportFailureAskedAgain) {
  // Cut once, then answered; cut every time.
  struct Case {
    std::size_t cuts;
    std::size_t requests;
    std::vector<double> waits;
  };
  // One cut costs a second request and a wait of 2 s. Three cuts use up all the attempts and
  // record 6 s after the last one as well, unlike three 503 replies, which record only 2 and 4.
  const Case cases[] = {{1, 2, {2}}, {3, 3, {2, 4, 6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cuts);
    FakeService fake;
    ScriptedReply cut = reply(200, R"({"partial":)");
    // The status is a good 200 and only the body breaks off. It has to count as a transport
    // failure, because a complete 200 with bad JSON would not be tried again.
    cut.cut_body = true;
    std::vector<ScriptedReply> replies(c.cuts, cut);
    // Queued behind the cuts. With three of them it is not reached, as the count of three requests
    // shows.
    replies.push_back(reply(200, R"({"text":"ok"})"));
    fake.script("POST", "/v1/test", replies);
    RecordingClock clock;
    AutoAdvance advance(clock);
    Call call(clock, "/v1/test");
    auto got = call.get();
    EXPECT_EQ(fake.request_count(), c.requests);
    EXPECT_EQ(clock.waits(), c.waits);
    if (c.cuts < 3) {
      ASSERT_TRUE(got.ok()) << got.error().full_text();
      EXPECT_EQ((*got)["text"], "ok");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().short_text().starts_with("falha após 3 tentativas - ler corpo da resposta: "))
          << got.error().short_text();
      EXPECT_EQ(got.error().kind(), ErrorKind::Unreachable);
    }
  }
}

// A service on a raw socket that answers the first upload and keeps its
// connection open, then reads every later upload whole and closes the
// connection without a word.
class ClosingService {
 public:
  ClosingService() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one, and getsockname reads it back for
    // origin().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listener_, 16);
    // Started last, because serve() calls accept at once and needs a socket that is already
    // listening.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. Shutting the listener down wakes accept, and joining thread_ then
  // guarantees that open_ and connections_ no longer grow. Shutting each connection down wakes a
  // thread blocked in recv so that it can be joined. The descriptors are closed only after that,
  // so no number can be reused while a thread still works with it.
  ~ClosingService() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
    for (int fd : open_) ::close(fd);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int uploads() const { return uploads_.load(); }

 private:
  // Reads one request (head and its Content-Length of body); false when the
  // peer closed first.
  static bool read_request(int fd, std::string& pending) {
    // pending carries bytes over between calls. If the head ends at offset 100 and the body has 2
    // bytes, one request takes 100 + 4 + 2 = 106 bytes, and whatever follows stays for the next
    // call.
    for (;;) {
      const auto head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        const auto at = pending.find("Content-Length: ");
        // The header name with its colon and space is 16 characters long, and stoul stops at the
        // carriage return after the digits. A match past head_end belongs to the body and is
        // ignored; without the header the body length is taken as 0.
        if (at != std::string::npos && at < head_end) length = std::stoul(pending.substr(at + 16));
        if (pending.size() >= head_end + 4 + length) {
          pending.erase(0, head_end + 4 + length);
          return true;
        }
      }
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means the peer closed and a negative value an error; both end the connection.
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Each connection on a thread of its own: the first one stays open, kept
  // by the client for later requests.
  void serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      // The way out of the loop: accept fails once the destructor has shut the listener down.
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] {
        std::string pending;
        while (read_request(fd, pending)) {
          // fetch_add returns the count before this upload: 0 for the very first, which is
          // answered, and 1 or more for later ones, which end the loop without a reply. The
          // counter is shared by all connections, so a second upload is dropped whichever
          // connection brings it.
          if (uploads_.fetch_add(1) > 0) break;
          // HTTP/1.1 with a length and no Connection header leaves the connection open for reuse.
          // MSG_NOSIGNAL keeps a vanished peer from ending the test process with SIGPIPE.
          const std::string answer =
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
          ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        ::shutdown(fd, SHUT_RDWR);
      });
    }
  }

  std::mutex mutex_;
  std::vector<int> open_;  // closed when the service goes
  std::vector<std::thread> connections_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> uploads_{0};
  std::thread thread_;
};

TEST(SendWithRetries, AnAttemptIsOneUploadEvenWhenTheConnectionCloses) {
  ClosingService service;
  set_api_base_for_tests(service.origin());
  RecordingClock clock;
  AutoAdvance advance(clock);
  // This call succeeds and leaves an open connection behind, which the next call may pick up and
  // then see closed under its upload.
  ASSERT_TRUE(Call(clock, "/v1/test").get().ok());
  ASSERT_EQ(service.uploads(), 1);

  // Three attempts, each of them one upload, whatever connection it finds.
  auto got = Call(clock, "/v1/test").get();
  set_api_base_for_tests(std::nullopt);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().short_text().starts_with("falha após 3 tentativas - ")) << got.error().short_text();
  // One upload from the first call and one for each of the three attempts. A client that quietly
  // sent again on a new connection after the kept one closed would push this above 4.
  EXPECT_EQ(service.uploads(), 1 + 3);
  EXPECT_EQ(clock.waits(), (std::vector<double>{2, 4, 6}));
}

TEST(SendWithRetries, UnreachableServiceWaitsTwelveSeconds) {
  // A port nobody listens on: bind one, note it and close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  set_api_base_for_tests("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));

  RecordingClock clock;
  AutoAdvance advance(clock);
  Call call(clock, "/v1/test");
  auto got = call.get();
  // Reset before the assertions, because a failing ASSERT leaves the test at once and later tests
  // would keep the dead address.
  set_api_base_for_tests(std::nullopt);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().short_text().starts_with("falha após 3 tentativas - ")) << got.error().short_text();
  EXPECT_NE(got.error().short_text().find("127.0.0.1"), std::string::npos) << got.error().short_text();
  // 2 + 4 + 6 make the twelve seconds: a transport failure is followed by a wait even after the
  // third attempt.
  EXPECT_EQ(clock.waits(), (std::vector<double>{2, 4, 6}));
  EXPECT_EQ(call.factory_calls.load(), 3);
}

TEST(SendWithRetries, StopCancelsARequestInFlight) {
  FakeService fake;
  fake.hold();
  RecordingClock clock;
  Call call(clock, "/v1/test");
  // Stopping earlier could cancel the call before anything was sent, which would test a different
  // path.
  ASSERT_TRUE(fake.wait_for_in_flight(1));
  call.source.request_stop();
  // The fake holds its reply until release() further down, so an answer cannot be what ended the
  // call.
  ASSERT_EQ(call.result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto got = call.get();
  fake.release();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(fake.request_count(), 1u);
}

TEST(SendWithRetries, StopCutsABackoffShort) {
  FakeService fake;
  fake.script("POST", "/v1/test", {reply(503, "x")});
  // There is no AutoAdvance here, so nothing moves the clock and the backoff after the 503 lasts
  // until the stop. Waiting for one sleeper makes sure the stop arrives during that backoff.
  RecordingClock clock;
  Call call(clock, "/v1/test");
  ASSERT_TRUE(clock.manual.wait_for_sleepers(1));
  call.source.request_stop();
  auto got = call.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled);
}

TEST(SendWithRetries, TheTokenIsSentButNeverLogged) {
  FakeService fake;
  fake.script("GET", "/v1/account", {reply(200, "{}")});
  // Has to exist before the request, or lines logged while sending would be missed.
  LogCapture logs;
  RecordingClock clock;
  auto got = send_with_retries(
      [] { return Result<HttpRequest>(HttpRequest{"GET", api_url("/v1/account"), {{"Authorization", "Bearer s3cr3t"}}, ""}); },
      clock);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].header("authorization"), "Bearer s3cr3t");
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST(ApiBase, OnlySafeOriginsFromTheEnvironment) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://api.example.com", true},  {"https://api.example.com:8443", true}, {"http://127.0.0.1:8080", true},
      {"http://localhost", true},         {"http://localhost:1", true},           {"http://example.com", false},
      {"http://127.0.0.2", false},        {"http://127.0.0.1.evil.com", false},   {"https://a.com/", false},
      {"https://a.com/v1", false},        {"https://user@a.com", false},          {"ftp://a.com", false},
      {"https://a.com:0", false},         {"https://a.com:70000", false},         {"http://localhost:", false},
      {"https://", false},                {"HTTPS://a.com", false},
  };
  for (auto [origin, allowed] : cases) EXPECT_EQ(is_allowed_api_origin(origin), allowed) << origin;
}

TEST(ApiBase, TheSetterOverridesAndRestores) {
  // Read at run time, so the test holds whatever base was in force before it.
  const std::string built = api_base();
  set_api_base_for_tests("http://127.0.0.1:9");
  EXPECT_EQ(api_url("/v1/x"), "http://127.0.0.1:9/v1/x");
  set_api_base_for_tests(std::nullopt);
  EXPECT_EQ(api_base(), built);
}

TEST(Multipart, BodyLayoutAndBoundary) {
  MultipartForm form("b0undary");
  // The length is given because the bytes contain a NUL, at which a plain literal would end. All
  // five must reach the body unchanged.
  form.file("file", "audio.mp3", "audio/mpeg", std::string("ID3\0\xff", 5)).text("response_format", "verbose_json");
  EXPECT_EQ(form.content_type(), "multipart/form-data; boundary=b0undary");
  EXPECT_EQ(form.body(), "--b0undary\r\n"
                         "Content-Disposition: form-data; name=\"file\"; filename=\"audio.mp3\"\r\n"
                         "Content-Type: audio/mpeg\r\n\r\n" +
                             std::string("ID3\0\xff", 5) + "\r\n" +
                             "--b0undary\r\n"
                             "Content-Disposition: form-data; name=\"response_format\"\r\n\r\n"
                             "verbose_json\r\n"
                             "--b0undary--\r\n");
  // Without an argument a form makes up its own boundary, 67 characters long, and two forms must
  // not get the same one.
  MultipartForm a, b;
  EXPECT_NE(a.boundary(), b.boundary());
  EXPECT_EQ(a.boundary().size(), 4u * 16 + 3);
}

// ---- Reply bodies from outside are read up to a limit ------------------------

TEST(HttpClient, ABodyLongerThanItsLimitIsCutWhileReading) {
  httplib::Server server;
  server.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, '7'), "application/json");
  });
  // Streamed a block at a time, with no length announced, a mebibyte past the
  // JSON limit (a hostile service would not stop at all).
  server.Get("/long", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
      static const std::string block(std::size_t{1} << 16, ' ');
      // Ends after 16777216 + 1048576 bytes, that is 272 blocks of 65536, so that even a client
      // that ignored its limit would finish and fail the test.
      if (offset >= MAX_REPLY_BYTES + (std::size_t{1} << 20)) {
        sink.done();
        return true;
      }
      return sink.write(block.data(), block.size());
    });
  });
  // Bound before the thread starts, so the port is known when the requests are built.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&server] { server.listen_after_bind(); });

  struct Case {
    std::string path;
    std::size_t max_body;
    std::string body_error;  // empty: the whole body arrives
  };
  // The limit itself is still allowed: 1000 bytes pass with a limit of 1000 and fail with 999.
  const std::vector<Case> cases = {
      {"/exact", 1000, ""},
      {"/exact", 999, "resposta maior que o limite de 999 bytes"},
      {"/long", std::size_t{1} << 20, "resposta maior que o limite de 1048576 bytes"},
      {"/long", MAX_REPLY_BYTES, "resposta maior que o limite de 16777216 bytes"},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.url = fmt::format("http://127.0.0.1:{}{}", port, c.path);
    if (c.max_body != MAX_REPLY_BYTES) request.max_body = c.max_body;  // the default is the JSON limit
    auto got = http_client().send(request);
    // An oversized body does not make send fail. The result is ok with status 200, body_error set
    // and the body empty, so a caller has to look at body_error as well.
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().full_text();
    EXPECT_EQ(got->status, 200);
    if (c.body_error.empty()) {
      EXPECT_FALSE(got->body_error) << c.path;
      EXPECT_EQ(got->body.size(), c.max_body);
    } else {
      ASSERT_TRUE(got->body_error) << c.path << " " << c.max_body;
      EXPECT_EQ(got->body_error->full_text(), c.body_error);
      EXPECT_TRUE(got->body.empty());
    }
  }
  // stop() makes listen_after_bind return; without it the join would wait for ever.
  server.stop();
  listener.join();
}

}  // namespace
}  // namespace orlavine::service
