#include "mcp/gated_server.h"

#include <fmt/core.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stop_token>
#include <utility>

#include "core/semaphore.h"

namespace orlavine::mcp {

// What the requests being read at once share.
struct ReadingRoom {
  Semaphore large_requests{LARGE_REQUESTS_AT_ONCE};
  // Stops the waiting for room when the server stops.
  std::stop_source stop;
};

namespace {

// The bytes a connection's client sends, read once for all its requests: a
// request the client sent ahead of the answer to the one before (pipelined)
// stays here for its turn instead of going with the library's per-request
// reader.
class ConnectionInput {
 public:
  ConnectionInput(int sock, time_t sec, time_t usec)
      : sock_(sock), timeout_ms_(static_cast<int>(sec * 1000 + usec / 1000)) {}

  bool buffered() const { return begin_ < end_; }

  // Up to `size` bytes: those kept first, else what arrives within the read
  // time-out; 0 at the client's end, -1 on an error or the time-out.
  ssize_t read(char* out, std::size_t size) {
    if (!buffered()) {
      if (!wait_readable(timeout_ms_)) return -1;
      if (size >= buffer_.size()) return receive(out, size);
      const ssize_t n = receive(buffer_.data(), buffer_.size());
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  // Drops what read() would give: up to `size` bytes, those kept first.
  ssize_t skip(std::size_t size) {
    if (buffered()) {
      const std::size_t n = std::min(size, end_ - begin_);
      begin_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!wait_readable(timeout_ms_)) return -1;
    std::array<char, 16384> scrap;
    return receive(scrap.data(), std::min(size, scrap.size()));
  }

  // Whether bytes (or the end) are there within `ms`.
  bool wait_readable(int ms) const {
    if (buffered()) return true;
    pollfd p{sock_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }

 private:
  ssize_t receive(char* out, std::size_t size) const {
    ssize_t n;
    do {
      n = ::recv(sock_, out, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  int sock_;
  int timeout_ms_;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// What a connection the server ends may still send after its answer (the rest
// of a body the answer left unread, say) is read and dropped up to this much.
constexpr std::size_t kMostDrained = 8 * 1024 * 1024;

// Ends a connection whose answer is sent: the client is told nothing more
// comes, and what it still sends is read and dropped, up to a bound in bytes
// and in time, so that closing does not reset the connection under an
// answer the client has not read yet.
void drain_before_close(ConnectionInput& input, int sock, std::chrono::microseconds limit) {
  ::shutdown(sock, SHUT_WR);
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (std::size_t dropped = 0; dropped < kMostDrained && std::chrono::steady_clock::now() < give_up;) {
    const ssize_t n = input.skip(kMostDrained - dropped);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
}

// How long an answer written whole waits for the client's side to
// acknowledge its last bytes (on the loopback that takes no time at all).
constexpr std::chrono::seconds kAcknowledgeWait{1};

// Whether the client's side acknowledged every byte written to the connection:
// what its system acknowledged is the client's even if the connection ends now.
bool all_acknowledged(int sock) {
  int unacknowledged = 0;
  return ::ioctl(sock, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

// Waits, reading nothing, until the client's side acknowledged every byte
// written to the connection; whether it did. Bytes or the end of its side
// from the client decide it at once (they come after what it had); so do a
// request already read ahead, a broken connection, and `limit` passing. Looked
// at again after 1, 2, 4... ms, while nothing comes: on the loopback the first
// look mostly finds them acknowledged, or the next request arrives with its
// acknowledgement and wakes the wait.
bool wait_acknowledged(int sock, const ConnectionInput& input, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (int step = 1;; step = std::min(2 * step, 64)) {
    if (all_acknowledged(sock)) return true;
    if (input.buffered()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{sock, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(step, left)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 && all_acknowledged(sock);
  }
}

// Writes a whole answer of the server's own to a head refused for its size,
// one that ends the connection.
void answer_and_close(int sock, const Refusal& refusal, int write_timeout_ms) {
  const std::string_view reason = refusal.status == 414   ? "URI Too Long"
                                  : refusal.status == 431 ? "Request Header Fields Too Large"
                                                          : "Bad Request";
  const std::string answer = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      refusal.status, reason, refusal.text.size(), refusal.text);
  std::string_view rest = answer;
  while (!rest.empty()) {
    pollfd p{sock, POLLOUT, 0};
    if (::poll(&p, 1, write_timeout_ms) <= 0 || (p.revents & POLLOUT) == 0) return;
    const ssize_t n = ::send(sock, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The methods the library reads; it answers any other with 400 before a
// handler sees the request's headers.
bool library_reads_method(std::string_view method) {
  static constexpr std::array<std::string_view, 10> kKnown = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                              "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  return std::find(kKnown.begin(), kKnown.end(), method) != kKnown.end();
}

bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One request as the library reads it: from the connection's input, with a
// method the library would refuse unread put in as OPTIONS so that the
// request's head is read and checked like any other, and the head kept as
// sent. Answers go to the library's own stream for the request.
class RequestStream final : public httplib::Stream {
 public:
  RequestStream(httplib::Stream& socket_stream, ConnectionInput& input, int write_timeout_ms, ReadingRoom& room)
      : out_(socket_stream), in_(input), write_timeout_ms_(write_timeout_ms), room_(room) {}

  using httplib::Stream::write;
  bool is_readable() const override { return in_.wait_readable(0) || out_.is_readable(); }
  // The library's own socket stream takes a client that has finished sending
  // (a half-closed connection, which HTTP/1.1 allows) for one that is gone,
  // and writes nothing to it. Such a client still reads its answer: only a
  // connection that cannot take bytes (reset, or not drained within the write
  // time-out) is no longer writable.
  bool is_writable() const override {
    pollfd p{out_.socket(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, write_timeout_ms_);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 && (p.revents & POLLOUT) != 0;
  }
  ssize_t write(const char* ptr, size_t size) override {
    // The request is read and its answer begins: what reading it held is let go.
    permit_.reset();
    // A head refused for its size is answered by the server, once the
    // library has given up on it; what the library would answer is dropped.
    if (head_refusal_) return static_cast<ssize_t>(size);
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(out_.socket(), ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { out_.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { out_.get_local_ip_and_port(ip, port); }
  int socket() const override { return out_.socket(); }

  ssize_t read(char* ptr, size_t size) override {
    if (head_refusal_) return -1;
    if (!method_read_) {
      method_read_ = true;
      if (const ssize_t n = read_method(); n <= 0) return n;
    }
    if (!pending_.empty()) {
      const std::size_t n = std::min(size, pending_.size());
      std::memcpy(ptr, pending_.data(), n);
      pending_.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    if (body_past_limit() || body_refusal_) return -1;
    if (!permit_ && read_bytes_ >= SMALL_REQUEST_BYTES) {
      // Past its first kilobytes, a request is read only while fewer than
      // LARGE_REQUESTS_AT_ONCE others are: what it holds until its answer
      // begins may be megabytes.
      permit_ = room_.large_requests.acquire(room_.stop.get_token());
      if (!permit_) return -1;  // the server stops
    }
    // The head as the library reads it, a byte at a time: each is checked
    // before the next is read, so a line never runs past its bound.
    const ssize_t n = in_.read(ptr, in_head_ ? 1 : size);
    if (n <= 0) return n;
    read_bytes_ += static_cast<std::size_t>(n);
    const std::string_view bytes(ptr, static_cast<std::size_t>(n));
    if (in_head_) {
      if (!keep_head(bytes)) return -1;
    } else if (chunks_ && !watch_chunks(bytes)) {
      return -1;
    }
    return n;
  }

  // Why the head was refused unread past its bounds, if it was.
  const std::optional<Refusal>& head_refusal() const { return head_refusal_; }
  // Why a chunked body was refused for the length of a line, if it was.
  const std::optional<Refusal>& body_refusal() const { return body_refusal_; }

  std::string_view foreign_method() const { return foreign_method_; }

  bool had_empty_header(std::string_view name) const {
    bool empty = false;
    each_header_value(name, [&](std::string_view value) {
      empty = empty || value.find_first_not_of(" \t") == std::string_view::npos;
    });
    return empty;
  }

  std::size_t header_lines(std::string_view name) const {
    std::size_t lines = 0;
    each_header_value(name, [&](std::string_view) { ++lines; });
    return lines;
  }

  // From here on the body is read as chunks whose sizes may add up to
  // `limit`: a size that takes them past it ends the reading there, before
  // any of that chunk is waited for.
  void limit_chunked_body(std::size_t limit) {
    chunks_ = ChunkWatch{};
    chunks_->limit = limit;
  }
  bool body_past_limit() const { return chunks_ && chunks_->past_limit; }

 private:
  static constexpr std::size_t kLongestMethod = 32;

  // Reads the method and the byte after it into what the library reads next.
  ssize_t read_method() {
    std::string token;
    char c = 0;
    while (true) {
      const ssize_t n = in_.read(&c, 1);
      if (n <= 0) {
        if (token.empty()) return n;
        pending_ = token;
        break;
      }
      if (token_char(c) && token.size() < kLongestMethod) {
        token.push_back(c);
        continue;
      }
      if (c == ' ' && !token.empty() && !library_reads_method(token)) {
        foreign_method_ = token;
        token = "OPTIONS";
      }
      pending_ = token + c;
      break;
    }
    read_bytes_ += pending_.size();
    if (!keep_head(pending_)) return -1;
    return static_cast<ssize_t>(pending_.size());
  }

  // The framing of a chunked body as it passes: each size line, then that
  // many bytes and a line end. Only the sizes matter here; a body framed
  // wrongly is the library's to refuse. A size is read as the library reads
  // it (strtoul in base 16): blanks first, then a sign, then "0x", then the
  // digits; a minus sign wraps a size of any digit but 0 past every limit.
  struct ChunkWatch {
    enum class At : std::uint8_t { Blanks, Digits, LineRest, Data, Trailer, Done };
    At at = At::Blanks;
    std::size_t line = 0;  // bytes of the size line so far
    HeadBounds trailer{true};
    std::size_t limit = 0;
    std::size_t total = 0;   // of the sizes read so far, this one's digits included
    std::size_t size = 0;    // of the chunk whose size line is being read
    std::size_t digits = 0;  // read of this size, with "0x" as one more
    bool negative = false;
    std::size_t data_left = 0;
    bool past_limit = false;
  };

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // False once the sizes have passed the limit, or a line its bound (the
  // library reads each until its line feed: a size line with its extensions,
  // and each line of the trailer after the last chunk).
  bool watch_chunks(std::string_view bytes) {
    ChunkWatch& w = *chunks_;
    for (std::size_t i = 0; i < bytes.size() && w.at != ChunkWatch::At::Done; ++i) {
      const char c = bytes[i];
      if (w.at != ChunkWatch::At::Data && w.at != ChunkWatch::At::Trailer && ++w.line > MAX_HEAD_LINE_BYTES) {
        body_refusal_ = Refusal{400, fmt::format("Bad Request: a chunk line exceeds {} bytes", MAX_HEAD_LINE_BYTES)};
        return false;
      }
      switch (w.at) {
        case ChunkWatch::At::Blanks:
          if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r') break;
          w.at = ChunkWatch::At::Digits;
          if (c == '+' || c == '-') {
            w.negative = c == '-';
            break;
          }
          [[fallthrough]];
        case ChunkWatch::At::Digits: {
          // "0x" is a prefix only right after the sign (the "0" then reads as
          // a digit of value 0 either way).
          if ((c == 'x' || c == 'X') && w.digits == 1 && w.size == 0) {
            ++w.digits;
            break;
          }
          if (const int digit = hex_digit(c); digit >= 0) {
            ++w.digits;
            // Checked digit by digit, so no size overflows and none is waited
            // for past the first digit that makes it too large.
            w.size = w.size * 16 + static_cast<std::size_t>(digit);
            if (w.size > w.limit - w.total || (w.negative && w.size > 0)) {
              w.past_limit = true;
              return false;
            }
            break;
          }
          w.at = ChunkWatch::At::LineRest;
          [[fallthrough]];  // the size ends here; the line may too
        }
        case ChunkWatch::At::LineRest:
          if (c != '\n') break;
          w.total += w.size;
          w.data_left = w.size == 0 ? 0 : w.size + 2;  // the data and its line end
          w.at = w.size == 0 ? ChunkWatch::At::Trailer : ChunkWatch::At::Data;
          w.size = 0;
          w.digits = 0;
          w.negative = false;
          w.line = 0;
          break;
        case ChunkWatch::At::Data: {
          const std::size_t n = std::min(w.data_left, bytes.size() - i);
          w.data_left -= n;
          i += n - 1;
          if (w.data_left == 0) w.at = ChunkWatch::At::Blanks;
          break;
        }
        case ChunkWatch::At::Trailer:
          if (auto refused = w.trailer.take(c)) {
            body_refusal_ = std::move(refused);
            return false;
          }
          if (w.trailer.ended()) w.at = ChunkWatch::At::Done;
          break;
        case ChunkWatch::At::Done:
          break;
      }
    }
    return true;
  }

  // Calls `take` with the value of each header line named `name`, as sent.
  // The lines are split as the library splits them, at each line feed: a
  // line ended by a bare line feed is a line of its own, and the head ends
  // only at an empty line ended by CR LF. Every line the library may read as
  // a header counts, so a second Host line after one ended by a bare line
  // feed is one more Host line.
  template <typename Take>
  void each_header_value(std::string_view name, Take&& take) const {
    std::string_view rest = head_;
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));  // the request line
    while (!rest.empty()) {
      const std::size_t eol = rest.find('\n');
      std::string_view line = rest.substr(0, eol);
      rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
      if (line == "\r") break;  // the end of the head
      if (line.ends_with('\r')) line.remove_suffix(1);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos || !same_name(line.substr(0, colon), name)) continue;
      take(line.substr(colon + 1));
    }
  }

  // Keeps the head as it comes, up to its end; false once it passed a bound.
  bool keep_head(std::string_view bytes) {
    for (const char c : bytes) {
      if (auto refused = head_bounds_.take(c)) {
        head_refusal_ = std::move(refused);
        return false;
      }
      head_.push_back(c);
      if (head_bounds_.ended()) {
        in_head_ = false;
        break;
      }
    }
    return true;
  }

  httplib::Stream& out_;
  ConnectionInput& in_;
  int write_timeout_ms_;
  ReadingRoom& room_;
  std::optional<Semaphore::Permit> permit_;
  std::size_t read_bytes_ = 0;
  bool method_read_ = false;
  bool in_head_ = true;
  std::string pending_;
  std::string head_;
  HeadBounds head_bounds_;
  std::optional<Refusal> head_refusal_;
  std::optional<Refusal> body_refusal_;
  std::string foreign_method_;
  std::optional<ChunkWatch> chunks_;
};

// What the handlers of the request being served see. A connection is served
// on one thread from its first byte to its close.
struct Serving {
  int socket = -1;
  RequestStream* request = nullptr;
  bool close_after_answer = false;
  std::function<void(bool)> acknowledged;
};
thread_local Serving serving;

// An accepted socket on its way to a connection thread: closed unless served,
// also when the pool drops it at shutdown.
class PendingSocket {
 public:
  explicit PendingSocket(int sock) : sock_(sock) {}
  ~PendingSocket() {
    if (sock_ >= 0) ::close(sock_);
  }
  PendingSocket(const PendingSocket&) = delete;
  PendingSocket& operator=(const PendingSocket&) = delete;
  int take() { return std::exchange(sock_, -1); }

 private:
  int sock_;
};

// The library's task queue: the gate lane, and at shutdown the connections
// after it.
class GateLane final : public httplib::TaskQueue {
 public:
  GateLane(std::shared_ptr<WarmPool> gate_lane, std::shared_ptr<WarmPool> connections,
           std::shared_ptr<ReadingRoom> room)
      : gate_lane_(std::move(gate_lane)), connections_(std::move(connections)), room_(std::move(room)) {}

  void enqueue(std::function<void()> job) override { gate_lane_->enqueue(std::move(job)); }
  void shutdown() override {
    gate_lane_->shutdown(WarmPool::Waiting::Run);
    // A request waiting for room to be read ends now rather than hold up the
    // connections' end.
    room_->stop.request_stop();
    connections_->shutdown(WarmPool::Waiting::Run);
  }

 private:
  std::shared_ptr<WarmPool> gate_lane_;
  std::shared_ptr<WarmPool> connections_;
  std::shared_ptr<ReadingRoom> room_;
};

}  // namespace

GatedServer::GatedServer(std::shared_ptr<WarmPool> gate_lane, std::shared_ptr<WarmPool> connections)
    : gate_lane_(std::move(gate_lane)), connections_(std::move(connections)), room_(std::make_shared<ReadingRoom>()) {
  new_task_queue = [this] { return new GateLane(gate_lane_, connections_, room_); };
}

std::size_t GatedServer::large_requests_waiting() const { return room_->large_requests.waiting(); }

void GatedServer::close_after_answer() { serving.close_after_answer = true; }
void GatedServer::when_acknowledged(std::function<void(bool)> settled) {
  if (serving.socket < 0) return settled(false);
  if (auto earlier = std::move(serving.acknowledged)) {
    serving.acknowledged = [earlier = std::move(earlier), settled = std::move(settled)](bool acknowledged) {
      earlier(acknowledged);
      settled(acknowledged);
    };
  } else {
    serving.acknowledged = std::move(settled);
  }
}
int GatedServer::connection_socket() { return serving.socket; }
std::string_view GatedServer::foreign_method() {
  return serving.request ? serving.request->foreign_method() : std::string_view();
}
bool GatedServer::had_empty_header(std::string_view name) {
  return serving.request != nullptr && serving.request->had_empty_header(name);
}
std::size_t GatedServer::header_lines(std::string_view name) {
  return serving.request != nullptr ? serving.request->header_lines(name) : 0;
}
void GatedServer::limit_chunked_body(std::size_t limit) {
  if (serving.request != nullptr) serving.request->limit_chunked_body(limit);
}
bool GatedServer::body_past_limit() { return serving.request != nullptr && serving.request->body_past_limit(); }
std::optional<Refusal> GatedServer::body_refusal() {
  return serving.request != nullptr ? serving.request->body_refusal() : std::nullopt;
}

bool GatedServer::process_and_close_socket(int sock) {
  auto pending = std::make_shared<PendingSocket>(sock);
  if (gate_ && !gate_(sock)) return false;
  connections_->enqueue([this, pending] { serve(pending->take()); });
  return true;
}

void GatedServer::serve(int sock) {
  ConnectionInput input(sock, read_timeout_sec_, read_timeout_usec_);
  const int keep_alive_ms = static_cast<int>(keep_alive_timeout_sec_ * 1000);
  const int write_timeout_ms = static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
  for (std::size_t left = keep_alive_max_count_;
       left > 0 && svr_sock_ != INVALID_SOCKET && input.wait_readable(keep_alive_ms); --left) {
    bool served = false;
    bool closed = false;
    std::optional<Refusal> head_refusal;
    httplib::detail::process_client_socket(
        sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
        [&](httplib::Stream& stream) {
          RequestStream request(stream, input, write_timeout_ms, *room_);
          serving = Serving{sock, &request, false, nullptr};
          served = process_request(request, left == 1, closed, nullptr);
          head_refusal = request.head_refusal();
          return served;
        });
    const bool close_now = serving.close_after_answer || head_refusal;
    auto acknowledged = std::move(serving.acknowledged);
    serving = Serving{};
    // Where the head that passed its bounds ends is unknown: nothing after it
    // can be read as a request.
    if (head_refusal) answer_and_close(sock, *head_refusal, write_timeout_ms);
    if (close_now) {
      drain_before_close(input, sock,
                         std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_));
    }
    if (acknowledged) acknowledged(wait_acknowledged(sock, input, kAcknowledgeWait));
    if (!served || closed || close_now) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace orlavine::mcp
