// The assistant server's HTTP server: the peer gate first in the life of every
// connection, on threads of its own, and each admitted connection read as one
// run of bytes from its first request to its last.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/warm_pool.h"
#include "mcp/http_checks.h"
#include "platform/peer_gate.h"

namespace orlavine::mcp {

// A request is read without waiting for anyone up to its first
// SMALL_REQUEST_BYTES (heads, and the bodies of ordinary calls, are smaller);
// past them, only LARGE_REQUESTS_AT_ONCE requests are read at once, each
// until its answer begins, so that what they hold together is bounded however
// many connections send them. A large body's tree, built once it is read
// whole, is bounded apart.
inline constexpr std::size_t SMALL_REQUEST_BYTES = 16 * 1024;
inline constexpr std::size_t LARGE_REQUESTS_AT_ONCE = 8;

struct ReadingRoom;

// The library serves an accepted socket in one private virtual function and
// offers no earlier hook, so this one takes its place.
//
// That function runs on the library's task queue, here the threads of
// `gate_lane`: the gate is asked before a byte is read, and a refused
// connection is closed unanswered. An admitted one is handed to `connections`
// and served there as the library does it: request after request while the
// listener is open, up to the keep-alive count, each arriving within the
// keep-alive time. So refusing another user's connection never takes, nor
// waits for, a thread an admitted connection needs. When the listener stops,
// the connections still waiting for the gate are gated, and every admitted one
// is served to its end.
//
// Each request's head, and a chunked body's size and trailer lines, are held
// to the bounds of http_checks.h as they come: a head past them is answered
// here (414 or 431) and its connection ends; a chunk line past them ends the
// body's reading, for the handler to answer (body_refusal()).
class GatedServer final : public httplib::Server {
 public:
  GatedServer(std::shared_ptr<WarmPool> gate_lane, std::shared_ptr<WarmPool> connections);

  // Before listening. Unset serves every connection.
  void set_peer_gate(platform::PeerGate gate) { gate_ = std::move(gate); }
  // Requests past SMALL_REQUEST_BYTES waiting for room to be read.
  std::size_t large_requests_waiting() const;

  // The rest is for handlers (and the content providers they set), which run
  // on the thread serving the request.

  // The connection ends once the answer being made is sent, whatever else the
  // client has written after it (read and dropped for a while, up to a
  // bound, so that the close does not reset the answer away).
  static void close_after_answer();
  // The socket of the connection, to look at while an event stream has
  // nothing to write.
  static int connection_socket();
  // Once the answer being made is sent, and before the connection reads its
  // next request or ends: `settled` is told whether the client's side of the
  // connection acknowledged every byte written to it, waited for while the
  // connection waits for the client anyway (up to a second; a request or the
  // client's end coming first decides it at once).
  static void when_acknowledged(std::function<void(bool)> settled);
  // The method as the client sent it when it is none the library reads (such
  // a request reaches the handlers as OPTIONS); empty otherwise.
  static std::string_view foreign_method();
  // Whether the request carried header `name` with an empty value, which the
  // library drops.
  static bool had_empty_header(std::string_view name);
  // How many lines of the request's head name header `name`, empty ones
  // included (the library keeps the first of repeated headers).
  static std::size_t header_lines(std::string_view name);
  // Before a chunked body is read: chunk sizes that add up to more than
  // `limit` end the reading at the size that passes it, so a client is not
  // waited for until it has sent that much; body_past_limit() then says so.
  static void limit_chunked_body(std::size_t limit);
  static bool body_past_limit();
  // Why the chunked body being read was refused for the length or number of
  // its lines (a size line with its extensions, or a trailer line), if it was.
  static std::optional<Refusal> body_refusal();

 private:
  bool process_and_close_socket(int sock) override;
  void serve(int sock);

  std::shared_ptr<WarmPool> gate_lane_;
  std::shared_ptr<WarmPool> connections_;
  std::shared_ptr<ReadingRoom> room_;
  platform::PeerGate gate_;
};

}  // namespace orlavine::mcp
