// The loopback route over real sockets: who gets past the token and the
// method, what the scheme handler is given, and how a body in pieces is sent.
#include "platform/linux/loopback_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "core/fs.h"
#include "core/log.h"
#include "support/eventually.h"
#include "support/other_user.h"
#include "support/raw_http.h"
#include "support/thread_state.h"

namespace orlavine::platform {
namespace {

using namespace std::chrono_literals;
using orlavine::testing::eventually;
using Client = orlavine::testing::RawClient;
using orlavine::testing::parse_raw_answer;
using Answer = orlavine::testing::RawAnswer;

Answer ask(const LoopbackRoute& route, const std::string& request) {
  return orlavine::testing::raw_exchange(route.origin(), request);
}

uint16_t port_of(const LoopbackRoute& route) {
  const std::string origin = route.origin();
  return static_cast<uint16_t>(std::atoi(origin.c_str() + origin.rfind(':') + 1));
}

// Whether the route closed the connection (rather than leaving it open for 10 s).
bool closed_by_route(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}


std::string get(const std::string& target, const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=2-\r\n\r\n";
}

class LoopbackRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    route_.add("x-test", [this](const SchemeRequest& request) {
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
      SchemeResponse r;
      r.status = 206;
      r.headers = {{"Content-Type", "audio/wav"}, {"Content-Length", "4"}};
      r.body = "wxyz";
      return r;
    });
    ASSERT_TRUE(route_.start().ok());
    token_path_ = route_.base("x-test").substr(route_.origin().size());  // "/{token}/x-test/"
  }

  std::vector<SchemeRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  std::mutex mutex_;
  std::vector<SchemeRequest> seen_;
  std::string token_path_;
  LoopbackRoute route_;  // last: it stops before what its handlers use goes
};

TEST_F(LoopbackRouteTest, OnlyTheTokenAndAKnownSchemeReachTheHandler) {
  const std::string token = token_path_.substr(1, token_path_.find('/', 1) - 1);
  ASSERT_EQ(token.size(), 64u);
  ASSERT_EQ(route_.base("x-test"), route_.origin() + "/" + token + "/x-test/");
  EXPECT_TRUE(route_.origin().starts_with("http://127.0.0.1:"));
  std::string wrong = token;
  wrong[63] = wrong[63] == '0' ? '1' : '0';
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {get("/" + token + "/x-test/a%2Fb/voce?t=1"), 206, "wxyz"},
      {get("/" + wrong + "/x-test/a/voce"), 404, "not found"},
      {get("/" + token.substr(0, 63) + "/x-test/a/voce"), 404, "not found"},
      {get("/x-test/a/voce"), 404, "not found"},
      {get("/" + token), 404, "not found"},
      {get("/" + token + "/x-other/a/voce"), 404, "not found"},
      {get("/" + token + "/x-test/a/voce", "POST"), 405, "method not allowed"},
      {get("/" + token + "/x-test/a/voce", "OPTIONS"), 405, "method not allowed"},
      {"GET\r\n\r\n", 400, "bad request"},
      {"GET /" + token + "/x-test/a HTTP/2\r\n\r\n", 400, "bad request"},
      {"GET /" + token + "/x-test/a HTTP/1.1\r\nno colon\r\n\r\n", 400, "bad request"},
      {"GET /" + token + "/x-test/a HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", 431, "bad request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    const Answer a = ask(route_, c.request);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_NE(a.head.find("\r\nConnection: close"), std::string::npos);
  }
  // The one request let through, as the handler got it: the path after the scheme,
  // still encoded and without its query, and the request's headers.
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/a%2Fb/voce");
  EXPECT_EQ(requests[0].uri, "x-test://localhost/a%2Fb/voce");
  EXPECT_EQ(requests[0].header("range"), "bytes=2-");

  const Answer refused = ask(route_, get("/" + token + "/x-test/a/voce", "PUT"));
  EXPECT_NE(refused.head.find("\r\nAllow: GET, HEAD"), std::string::npos);
  const Answer ok = ask(route_, get(token_path_ + "a/voce"));
  EXPECT_EQ(ok.head, "HTTP/1.1 206 Partial Content\r\nContent-Type: audio/wav\r\nContent-Length: 4\r\nConnection: close");
}

TEST_F(LoopbackRouteTest, HeadAnswersTheHeadersWithoutPullingTheBody) {
  std::atomic<int> pulls{0};
  route_.add("x-test", [&](const SchemeRequest&) {
    SchemeResponse r;
    r.headers = {{"Content-Length", "1000"}};
    r.body_reader = [&]() {
      ++pulls;
      return std::string(500, 'x');
    };
    return r;
  });
  const Answer a = ask(route_, get(token_path_ + "a/voce", "HEAD"));
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.head.find("\r\nContent-Length: 1000"), std::string::npos);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(pulls, 0);
}

TEST_F(LoopbackRouteTest, ABodyInPiecesIsPulledOnlyAsThePeerReadsIt) {
  // An endless body: a peer that stops reading must not make the route read on.
  constexpr size_t PIECE = 64 * 1024;
  auto pulls = std::make_shared<std::atomic<size_t>>(0);
  auto alive = std::make_shared<std::atomic<bool>>(false);
  route_.add("x-test", [&, pulls, alive](const SchemeRequest&) {
    SchemeResponse r;
    r.headers = {{"Content-Type", "audio/wav"}};
    struct Flag {
      std::shared_ptr<std::atomic<bool>> alive;
      ~Flag() { *alive = false; }
    };
    auto flag = std::make_shared<Flag>(Flag{alive});
    *alive = true;
    r.body_reader = [pulls, flag]() {
      ++*pulls;
      return std::string(PIECE, 'a');
    };
    return r;
  });
  Client slow(route_.origin());
  slow.send(get(token_path_ + "a/voce"));
  EXPECT_EQ(parse_raw_answer(slow.read(64 * 1024)).status, 200);
  // The socket buffers fill up and the route waits for room, asleep in poll:
  // from then on only the peer's reading can make it pull again. A route that
  // reads on never sleeps, or sleeps only once it has pulled too much.
  ASSERT_TRUE(eventually([&]() {
    for (const auto& [id, name] : orlavine::testing::thread_names()) {
      if (name == "orla-media") return orlavine::testing::blocked_in_poll(id);
    }
    return false;
  })) << *pulls << " pieces pulled and the route still runs";
  const size_t settled = *pulls;
  EXPECT_LT(settled * PIECE, 32u * 1024 * 1024) << settled << " pieces pulled";
  EXPECT_TRUE(*alive);

  // Meanwhile other requests are answered, and a closed peer releases its body.
  EXPECT_EQ(ask(route_, get(token_path_ + "b/voce", "HEAD")).status, 200);
  slow.close();
  EXPECT_TRUE(eventually([&]() { return !*alive; }, 10s));
}

TEST_F(LoopbackRouteTest, AWholeBodyInPiecesArrivesInOrder) {
  route_.add("x-test", [](const SchemeRequest&) {
    SchemeResponse r;
    auto left = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"", "cd", "ab"});
    r.body_reader = [left]() {
      std::string piece = left->back();
      left->pop_back();
      return piece;
    };
    return r;
  });
  const Answer a = ask(route_, get(token_path_ + "a/voce"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "abcd");
  EXPECT_EQ(a.head.find("Content-Length"), std::string::npos);
}

TEST_F(LoopbackRouteTest, AThrowingHandlerIsAnswered500AndTheRouteGoesOn) {
  LogCapture log;
  route_.add("x-test", [](const SchemeRequest&) -> SchemeResponse { throw std::runtime_error("boom"); });
  EXPECT_EQ(ask(route_, get(token_path_ + "a/voce")).status, 500);
  route_.add("x-test", [](const SchemeRequest&) {
    SchemeResponse r;
    r.body_reader = []() -> std::string { throw std::runtime_error("read"); };
    r.body = "unused";
    return r;
  });
  EXPECT_EQ(ask(route_, get(token_path_ + "a/voce")).body, "");
  EXPECT_EQ(ask(route_, get("/nothing")).status, 404);
  EXPECT_TRUE(log.contains("[shell] pedido x-test://localhost/a/voce: boom"));
}

TEST_F(LoopbackRouteTest, StoppingClosesOpenConnectionsAndTheListener) {
  Client idle(route_.origin());
  ASSERT_TRUE(idle.connected());
  idle.send("GET /");
  const std::string origin = route_.origin();
  route_.stop();
  EXPECT_EQ(idle.read(), "");
  EXPECT_EQ(route_.origin(), "");
  EXPECT_EQ(route_.base("x-test"), "");
  EXPECT_FALSE(Client(origin).connected());
  // A new start listens again under a new token.
  ASSERT_TRUE(route_.start().ok());
  EXPECT_NE(route_.base("x-test").substr(route_.origin().size()), token_path_);
  EXPECT_EQ(ask(route_, get(route_.base("x-test").substr(route_.origin().size()) + "a/voce")).status, 206);
}

TEST_F(LoopbackRouteTest, OnlyItsOwnUserIsServed) {
  if (!orlavine::testing::can_become_other_user()) GTEST_SKIP() << orlavine::testing::NOT_ROOT;
  LogCapture log;
  // The other user holds the token: only its uid tells it apart.
  EXPECT_EQ(orlavine::testing::exchange_as_other_user(port_of(route_), get(token_path_ + "a/voce")),
            orlavine::testing::PeerOutcome::ClosedUnanswered);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(ask(route_, get(token_path_ + "a/voce")).status, 206);
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[shell] rota de mídia: conexão de outro usuário recusada (uid 65534)"});
}

TEST_F(LoopbackRouteTest, SilentConnectionsDoNotKeepARequestWaiting) {
  // Every place taken by a peer that sends nothing: the request still gets one.
  std::vector<std::unique_ptr<Fd>> silent;
  for (int i = 0; i < 64; ++i) {
    silent.push_back(std::make_unique<Fd>(orlavine::testing::connect_loopback(port_of(route_))));
    ASSERT_GE(silent.back()->get(), 0);
  }
  EXPECT_EQ(ask(route_, get(token_path_ + "a/voce")).status, 206);
  // It took the place of the one that had waited longest.
  EXPECT_TRUE(closed_by_route(silent.front()->get()));
}

TEST(LoopbackRouteHeads, AHeadLateByTwoSecondsOfTheClockEndsItsConnection) {
  ManualClock clock;
  LoopbackRoute route(clock);
  route.add("x-test", [](const SchemeRequest&) { return plain_scheme_response(200, "ok"); });
  ASSERT_TRUE(route.start().ok());
  const std::string path = route.base("x-test").substr(route.origin().size()) + "a";

  // Each answered request shows the route has taken the silent connection made before it.
  Fd slow(orlavine::testing::connect_loopback(port_of(route)));
  ASSERT_EQ(ask(route, get(path)).status, 200);
  clock.advance(2s - 1ms);
  const std::string request = get(path);
  ASSERT_EQ(::send(slow.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char head[12] = {};
  EXPECT_EQ(::recv(slow.get(), head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");

  Fd silent(orlavine::testing::connect_loopback(port_of(route)));
  ASSERT_EQ(ask(route, get(path)).status, 200);
  clock.advance(2s);
  EXPECT_TRUE(closed_by_route(silent.get()));
}

}  // namespace
}  // namespace orlavine::platform
