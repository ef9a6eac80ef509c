#include "platform/linux/loopback_route.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/linux/peer_owner.h"

namespace orlavine::platform {

namespace {

constexpr size_t TOKEN_BYTES = 32;
// A request head larger than this is refused; ours are a few hundred bytes.
constexpr size_t MAX_HEAD = 16 * 1024;
// Beyond this many open connections a new one takes the place of the oldest
// still waiting for its head; when every one is answering, the listener waits
// for one to end.
constexpr size_t MAX_CONNECTIONS = 64;
// A peer that has not sent its whole head by then is dropped: the player
// sends its request at once.
constexpr auto HEAD_WAIT = std::chrono::seconds(2);

struct Connection {
  int fd = -1;
  Clock::time_point deadline;  // for the head
  std::string in;  // the head as it arrives
  bool answering = false;
  std::string out;  // what is left to send of the head or of the current body piece
  size_t out_at = 0;
  std::function<std::string()> reader;  // the rest of the body, when it comes in pieces
};

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct Head {
  std::string method;
  std::string target;  // path only, the query dropped
  std::vector<Header> headers;
};

// The request line and header fields of a head ending in an empty line.
std::optional<Head> parse_head(std::string_view text) {
  Head head;
  size_t eol = text.find("\r\n");
  if (eol == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, eol);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  head.method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (!line.substr(sp2 + 1).starts_with("HTTP/1.") || !target.starts_with('/')) return std::nullopt;
  head.target = target.substr(0, target.find_first_of("?#"));
  for (size_t at = eol + 2; at < text.size();) {
    eol = text.find("\r\n", at);
    if (eol == std::string_view::npos || eol == at) break;
    const std::string_view field = text.substr(at, eol - at);
    at = eol + 2;
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    head.headers.emplace_back(std::string(field.substr(0, colon)), std::string(trim(field.substr(colon + 1))));
  }
  return head;
}

bool has_header(const std::vector<Header>& headers, const char* name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return strcasecmp(h.first.c_str(), name) == 0; });
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

struct LoopbackRoute::Impl {
  Impl(Clock& c, PeerGate g) : clock(c), gate(std::move(g)) {}

  Clock& clock;
  const PeerGate gate;
  mutable std::mutex mutex;  // the handlers, the port and the token
  std::map<std::string, SchemeHandler, std::less<>> handlers;
  std::string token;
  int port = 0;

  int listener = -1;
  int wake[2] = {-1, -1};  // a byte wakes the serving thread: to stop, or when a head deadline is due
  std::atomic<bool> stopping{false};
  std::thread thread;
  std::list<Connection> connections;  // the serving thread's own

  // The owner of an accepted connection is asked on a thread of its own, so
  // however long an answer takes, the connections already let in are served
  // meanwhile. Connections go to it in the order they were accepted and come
  // back, let in, in the same order.
  std::mutex check_mutex;
  std::condition_variable_any check_wanted;
  std::deque<int> unchecked;  // accepted, waiting for the check
  std::deque<int> admitted;   // checked and let in, for the serving thread
  size_t checking = 0;        // taken by the checking thread, not yet handed back
  std::jthread checker;

  // The clock's side of the head deadlines: a thread of its own sleeps on the
  // clock until the earliest one and then wakes the serving thread.
  std::mutex alarm_mutex;
  std::condition_variable_any alarm_moved;
  std::optional<Clock::time_point> alarm_at;
  std::jthread alarm;

  std::optional<SchemeHandler> handler(std::string_view scheme) const {
    std::lock_guard lock(mutex);
    auto it = handlers.find(scheme);
    if (it == handlers.end()) return std::nullopt;
    return it->second;
  }

  SchemeResponse route(const Head& head) const;
  void answer(Connection& c, const Head* head);
  bool pump(Connection& c);
  bool take_in(Connection& c);
  bool room_to_accept();
  void accept_new();
  void check(std::stop_token stop);
  void let_in();
  void set_alarm(std::optional<Clock::time_point> at);
  void ring(std::stop_token stop);
  void poke() const {
    const char byte = 0;
    (void)!::write(wake[1], &byte, 1);
  }
  void serve();
};

void LoopbackRoute::Impl::set_alarm(std::optional<Clock::time_point> at) {
  std::lock_guard lock(alarm_mutex);
  if (alarm_at == at) return;
  alarm_at = at;
  alarm_moved.notify_all();
}

void LoopbackRoute::Impl::ring(std::stop_token stop) {
  std::unique_lock lock(alarm_mutex);
  while (!stop.stop_requested()) {
    const auto at = alarm_at;
    const auto moved = [&] { return alarm_at != at; };
    if (!at) {
      alarm_moved.wait(lock, stop, moved);
    } else if (!clock.wait_until(lock, alarm_moved, stop, *at, moved) && !stop.stop_requested()) {
      alarm_at.reset();  // the serving thread sets the next one once it has looked
      poke();
    }
  }
}

// Whether the checks have room for another accepted connection.
bool LoopbackRoute::Impl::room_to_accept() {
  std::lock_guard lock(check_mutex);
  return unchecked.size() + checking + admitted.size() < LoopbackRoute::MAX_UNCHECKED;
}

// Takes the connections waiting on the listener and hands them to the
// checking thread; not a byte of them is read before they come back let in.
void LoopbackRoute::Impl::accept_new() {
  while (room_to_accept()) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    std::lock_guard lock(check_mutex);
    unchecked.push_back(fd);
    check_wanted.notify_one();
  }
}

// The checking thread: asks the gate about each accepted connection in turn;
// one of another user is closed here, unread.
void LoopbackRoute::Impl::check(std::stop_token stop) {
  std::unique_lock lock(check_mutex);
  while (check_wanted.wait(lock, stop, [&] { return !unchecked.empty(); })) {
    const int fd = unchecked.front();
    unchecked.pop_front();
    ++checking;
    lock.unlock();
    const bool serve = gate(fd);
    if (!serve) ::close(fd);
    lock.lock();
    // At the limit the serving thread stopped listening: it must hear that
    // a place came free, or a refusal would leave the listener unwatched.
    const bool was_full = unchecked.size() + checking + admitted.size() >= LoopbackRoute::MAX_UNCHECKED;
    --checking;
    if (serve) admitted.push_back(fd);
    if (serve || was_full) poke();
  }
}

// Takes the connections let in since the last look. At the limit a new one
// takes the place of the oldest one still waiting for its head.
void LoopbackRoute::Impl::let_in() {
  std::deque<int> in;
  {
    std::lock_guard lock(check_mutex);
    in.swap(admitted);
  }
  const auto waiting = [](const Connection& c) { return !c.answering; };
  while (!in.empty()) {
    if (connections.size() >= MAX_CONNECTIONS) {
      auto oldest = std::find_if(connections.begin(), connections.end(), waiting);
      if (oldest == connections.end()) {
        // Every place is answering: the rest wait, in order, for one to end.
        std::lock_guard lock(check_mutex);
        admitted.insert(admitted.begin(), in.begin(), in.end());
        return;
      }
      ::close(oldest->fd);
      connections.erase(oldest);
    }
    Connection c;
    c.fd = in.front();
    in.pop_front();
    c.deadline = clock.now() + HEAD_WAIT;
    connections.push_back(std::move(c));
  }
}

// "/{token}/{scheme}/{path}": the token is compared in constant time, and a
// wrong one is answered as an unknown path.
SchemeResponse LoopbackRoute::Impl::route(const Head& head) const {
  if (head.method != "GET" && head.method != "HEAD") {
    SchemeResponse r = plain_scheme_response(405, "method not allowed");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  const std::string_view target = head.target;
  const size_t token_end = target.find('/', 1);
  const size_t scheme_end = token_end == std::string_view::npos ? token_end : target.find('/', token_end + 1);
  if (scheme_end == std::string_view::npos) return plain_scheme_response(404, "not found");
  const std::string_view given = target.substr(1, token_end - 1);
  if (given.size() != token.size() || sodium_memcmp(given.data(), token.data(), token.size()) != 0) {
    return plain_scheme_response(404, "not found");
  }
  const std::string scheme(target.substr(token_end + 1, scheme_end - token_end - 1));
  auto handle = handler(scheme);
  if (!handle) return plain_scheme_response(404, "not found");
  SchemeRequest request;
  request.method = head.method;
  request.path = target.substr(scheme_end);
  request.uri = scheme + "://localhost" + request.path;
  request.headers = head.headers;
  SchemeResponse response = plain_scheme_response(500, "erro interno");
  try {
    response = (*handle)(request);
  } catch (const std::exception& e) {
    logf("shell", "pedido {}: {}", request.uri, e.what());
  } catch (...) {
    logf("shell", "pedido {}: exceção desconhecida", request.uri);
  }
  return response;
}

// Builds the answer of a connection whose head was read (`head` is null when
// it could not be read: too long or malformed).
void LoopbackRoute::Impl::answer(Connection& c, const Head* head) {
  SchemeResponse r = !head ? plain_scheme_response(c.in.size() > MAX_HEAD ? 431 : 400, "bad request") : route(*head);
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  if (!r.body_reader && !has_header(r.headers, "Content-Length")) {
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  const bool with_body = !head || head->method != "HEAD";
  if (with_body) {
    if (r.body_reader) {
      c.reader = std::move(r.body_reader);
    } else {
      out += r.body;
    }
  }
  c.answering = true;
  c.in.clear();
  c.in.shrink_to_fit();
  c.out = std::move(out);
  c.out_at = 0;
}

// Sends what the peer takes now, pulling the next piece of the body only when
// the last one is gone. False once the connection is done with.
bool LoopbackRoute::Impl::pump(Connection& c) {
  for (;;) {
    if (c.out_at < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      c.out_at += static_cast<size_t>(n);
      continue;
    }
    if (!c.reader) return false;
    std::string piece;
    try {
      piece = c.reader();
    } catch (const std::exception& e) {
      logf("shell", "corpo de resposta: {}", e.what());
    } catch (...) {
      logf("shell", "corpo de resposta: exceção desconhecida");
    }
    // An empty piece ends the body; a shorter body than announced tells the peer the read failed.
    if (piece.empty()) return false;
    c.out = std::move(piece);
    c.out_at = 0;
  }
}

// Reads what arrived of a head. False once the connection is done with.
bool LoopbackRoute::Impl::take_in(Connection& c) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.in.append(buffer, static_cast<size_t>(n));
    const size_t end = c.in.find("\r\n\r\n");
    if (end != std::string::npos && end + 4 <= MAX_HEAD) {
      auto head = parse_head(std::string_view(c.in).substr(0, end + 4));
      answer(c, head ? &*head : nullptr);
      return pump(c);
    }
    if (c.in.size() > MAX_HEAD) {
      answer(c, nullptr);
      return pump(c);
    }
  }
}

void LoopbackRoute::Impl::serve() {
  std::vector<pollfd> polled;
  for (;;) {
    let_in();
    polled.clear();
    polled.push_back({wake[0], POLLIN, 0});
    polled.push_back({listener, static_cast<short>(room_to_accept() ? POLLIN : 0), 0});
    std::optional<Clock::time_point> next_deadline;
    for (const Connection& c : connections) {
      polled.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
      if (!c.answering) next_deadline = next_deadline ? std::min(*next_deadline, c.deadline) : c.deadline;
    }
    set_alarm(next_deadline);
    if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) {
      logf("shell", "rota de mídia: poll falhou: {}", std::strerror(errno));
      return;
    }
    if (polled[0].revents != 0) {
      char drained[64];
      while (::read(wake[0], drained, sizeof drained) > 0) {
      }
      if (stopping) return;
    }

    size_t i = 2;
    const auto after = clock.now();
    for (auto it = connections.begin(); it != connections.end(); ++i) {
      Connection& c = *it;
      bool keep = true;
      const short events = polled[i].revents;
      if (events & (POLLERR | POLLNVAL)) {
        keep = false;
      } else if (events & (POLLIN | POLLOUT | POLLHUP)) {
        keep = c.answering ? pump(c) : take_in(c);
      } else if (!c.answering && after >= c.deadline) {
        keep = false;
      }
      if (keep) {
        ++it;
      } else {
        ::close(c.fd);
        it = connections.erase(it);
      }
    }

    if (polled[1].revents & POLLIN) accept_new();
  }
}

LoopbackRoute::LoopbackRoute(Clock& clock) : LoopbackRoute(clock, own_user_gate("shell", "rota de mídia", clock)) {}

LoopbackRoute::LoopbackRoute(Clock& clock, PeerGate gate) : impl_(std::make_unique<Impl>(clock, std::move(gate))) {}

LoopbackRoute::~LoopbackRoute() { stop(); }

void LoopbackRoute::add(const std::string& scheme, SchemeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[scheme] = std::move(handler);
}

Status LoopbackRoute::start() {
  Impl& m = *impl_;
  if (m.thread.joinable()) return Ok();
  if (sodium_init() < 0) return Err("rota de mídia: libsodium não iniciou");
  unsigned char raw[TOKEN_BYTES];
  randombytes_buf(raw, sizeof raw);
  char hex[TOKEN_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err(std::string("rota de mídia: socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return Err("rota de mídia: escutar em 127.0.0.1: " + why);
  }
  if (::pipe2(m.wake, O_CLOEXEC) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return Err("rota de mídia: pipe: " + why);
  }
  set_nonblocking(m.wake[0]);
  set_nonblocking(m.wake[1]);
  m.listener = fd;
  {
    std::lock_guard lock(m.mutex);
    m.token = hex;
    m.port = ntohs(address.sin_port);
  }
  m.stopping = false;
  m.alarm = std::jthread([&m](std::stop_token stop) { m.ring(std::move(stop)); });
  m.checker = std::jthread([&m](std::stop_token stop) { m.check(std::move(stop)); });
  pthread_setname_np(m.checker.native_handle(), "orla-media-peer");
  m.thread = std::thread([&m] { m.serve(); });
  pthread_setname_np(m.thread.native_handle(), "orla-media");
  return Ok();
}

void LoopbackRoute::stop() {
  Impl& m = *impl_;
  if (!m.thread.joinable()) return;
  m.stopping = true;
  m.poke();
  m.thread.join();
  m.alarm = std::jthread();  // asks the alarm to stop and joins it
  m.set_alarm(std::nullopt);
  m.checker = std::jthread();  // a check under way ends first
  for (Connection& c : m.connections) ::close(c.fd);
  m.connections.clear();
  for (std::deque<int>* left : {&m.unchecked, &m.admitted}) {
    for (const int fd : *left) ::close(fd);
    left->clear();
  }
  ::close(m.listener);
  ::close(m.wake[0]);
  ::close(m.wake[1]);
  m.listener = m.wake[0] = m.wake[1] = -1;
  std::lock_guard lock(m.mutex);
  m.port = 0;
  m.token.clear();
}

std::string LoopbackRoute::origin() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->port == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string LoopbackRoute::base(std::string_view scheme) const {
  const std::string at = origin();
  if (at.empty()) return {};
  std::lock_guard lock(impl_->mutex);
  return at + "/" + impl_->token + "/" + std::string(scheme) + "/";
}

}  // namespace orlavine::platform
