// The loopback route over real sockets: who gets past the token and the
// method, what the scheme handler is given, and how a body in pieces is sent.
#include "platform/linux/loopback_route.h"
#include "platform/linux/peer_owner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/fs.h"
#include "core/log.h"
#include "support/eventually.h"
#include "support/other_user.h"
#include "support/raw_http.h"
#include "support/temp_home.h"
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

// A check of a connection's owner that takes its time does not keep the
// route from serving the connections it has let in.
TEST(LoopbackRouteChecks, ACheckHeldOpenKeepsNoAdmittedConnectionWaiting) {
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  int checks = 0;
  bool hold = false, held = false, released = false;
  LoopbackRoute route(clock, [&](int) {
    std::unique_lock lock(mutex);
    ++checks;
    if (hold) {
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    changed.notify_all();
    return true;
  });
  route.add("x-test", [](const SchemeRequest&) { return plain_scheme_response(200, "ok"); });
  ASSERT_TRUE(route.start().ok());
  const std::string path = route.base("x-test").substr(route.origin().size()) + "a";
  const auto wait_for = [&](const auto& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, condition);
  };

  Client first(route.origin());
  ASSERT_TRUE(wait_for([&] { return checks == 1; }));
  {
    std::lock_guard lock(mutex);
    hold = true;
  }
  Client second(route.origin());
  ASSERT_TRUE(wait_for([&] { return held; }));
  // The second connection's check is under way and goes on: the first is answered meanwhile.
  first.send(get(path));
  const Answer answered = parse_raw_answer(first.read());
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  EXPECT_EQ(answered.status, 200);
  second.send(get(path));
  EXPECT_EQ(parse_raw_answer(second.read()).status, 200);
}

// The socket of this process listening on 127.0.0.1:`port`; -1 when there is none.
int listener_on(uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// How many connections wait on `listener` for the route to take them.
unsigned waiting_on(int listener) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_unacked;  // a listening socket's accept queue
}

// The route holds as many connections as it may while their checks are held,
// and then every one is refused: the places that frees are taken again, so a
// request that came meanwhile is answered.
TEST(LoopbackRouteChecks, RefusalsAtTheLimitLeaveTheListenerWatched) {
  constexpr std::size_t kBeyond = 3;
  constexpr std::size_t kFlood = LoopbackRoute::MAX_UNCHECKED + kBeyond;
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::size_t checks = 0;
  LoopbackRoute route(clock, [&](int) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
    return ++checks > kFlood;
  });
  route.add("x-test", [](const SchemeRequest&) { return plain_scheme_response(200, "ok"); });
  ASSERT_TRUE(route.start().ok());
  const int listener = listener_on(port_of(route));
  ASSERT_GE(listener, 0);

  std::vector<std::unique_ptr<Fd>> flood;
  for (std::size_t i = 0; i < kFlood; ++i) {
    flood.push_back(std::make_unique<Fd>(orlavine::testing::connect_loopback(port_of(route))));
    ASSERT_GE(flood.back()->get(), 0);
  }
  // The route has taken all it may: the rest wait on the listener.
  ASSERT_TRUE(eventually([&] { return waiting_on(listener) == kBeyond; }));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  EXPECT_EQ(ask(route, get(route.base("x-test").substr(route.origin().size()) + "a")).status, 200);
  std::lock_guard lock(mutex);
  EXPECT_EQ(checks, kFlood + 1);
}

// A /proc/net whose tables never come: a check that reads them waits until
// the test lets it go.
class StalledProcNet {
 public:
  StalledProcNet() {
    char pattern[] = "/tmp/orlavine-stalled-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    for (const char* name : {"tcp", "tcp6"}) ::mkfifo((dir_ / name).c_str(), 0600);
  }
  ~StalledProcNet() {
    release();
    std::filesystem::remove_all(dir_);
  }
  const std::filesystem::path& path() const { return dir_; }
  // From now on the tables read as empty, and a read under way ends.
  void release() {
    for (const char* name : {"tcp", "tcp6"}) {
      const std::filesystem::path fifo = dir_ / name;
      if (!std::filesystem::is_fifo(fifo)) continue;
      const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      orlavine::testing::write_file(dir_ / "empty", "");
      std::filesystem::rename(dir_ / "empty", fifo);
      ::close(held);
    }
  }

 private:
  std::filesystem::path dir_;
};

// Another user connects, sends a request and closes at once, as fast as it
// can. The kernel shows each such socket closed (as root's, inode 0): a final
// refusal, with no table read after it (these tables would hold the check
// forever), so the owner's requests are answered all along.
TEST(LoopbackRouteChecks, ConnectionsOfAnotherUserThatCloseAtOnceDoNotDelayTheOwner) {
  if (!orlavine::testing::can_become_other_user()) GTEST_SKIP() << orlavine::testing::NOT_ROOT;
  StalledProcNet tables;
  ManualClock clock;
  std::atomic<int> served{0};
  LoopbackRoute route(clock, own_user_gate("shell", "rota de mídia", clock, tables.path()));
  struct Release {
    StalledProcNet& tables;
    ~Release() { tables.release(); }  // before the route stops, should a check be held
  } release{tables};
  route.add("x-test", [&](const SchemeRequest&) {
    ++served;
    return plain_scheme_response(200, "ok");
  });
  ASSERT_TRUE(route.start().ok());
  const std::string request = get(route.base("x-test").substr(route.origin().size()) + "a");

  int stop[2], started[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  std::atomic<int> flood_code{-1};
  std::jthread flood([&, port = port_of(route)] {
    flood_code = orlavine::testing::run_as_other_user([port, request, stop_fd = stop[0], started_fd = started[1]] {
      for (int n = 1;; ++n) {
        pollfd told{stop_fd, POLLIN, 0};
        if (::poll(&told, 1, 0) != 0) return 0;
        // A connect the route does not take in time is given up, so the loop hears the stop.
        const int fd = orlavine::testing::connect_loopback(port, 1);
        if (fd >= 0) {
          (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
          ::close(fd);
        }
        if (n == 200) (void)!::write(started_fd, "x", 1);
      }
    });
  });
  char byte = 0;
  pollfd flooding{started[0], POLLIN, 0};
  ASSERT_EQ(::poll(&flooding, 1, 60'000), 1);
  ASSERT_EQ(::read(started[0], &byte, 1), 1) << "the other user's connections began";

  constexpr int kAsks = 20;
  int answered = 0;
  // Each ask gives up after 10 s without an answer; one such is enough to fail.
  while (answered < kAsks && ask(route, request).status == 200) ++answered;
  (void)!::write(stop[1], "x", 1);  // the child holds the pipe's ends too: a close would not reach it
  flood.join();
  for (const int fd : {stop[0], stop[1], started[0], started[1]}) ::close(fd);
  EXPECT_EQ(flood_code, 0);
  EXPECT_EQ(answered, kAsks);
  // Only the owner's requests reached the handler.
  EXPECT_EQ(served, kAsks);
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
