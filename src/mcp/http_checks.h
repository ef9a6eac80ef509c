// The HTTP-level refusals of the assistant server, as pure functions of the
// request's headers, so they are checked in one order and tested without a socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlavine::mcp {

inline constexpr std::size_t MAX_BODY_BYTES = 4194304;

struct Refusal {
  int status;
  std::string text;
  bool operator==(const Refusal&) const = default;
};

// Only the loopback names may address the server (a DNS-rebinding page cannot).
std::optional<Refusal> check_host(std::optional<std::string_view> host);
// Browsers send Origin; no web page may talk to the server.
std::optional<Refusal> check_origin(std::optional<std::string_view> origin);

// Whether an Accept header admits `media` ("type/subtype"): the most specific
// range that names it (exact, then "type/*", then "*/*") decides, and it
// admits unless its weight is q=0; other parameters are ignored.
bool accept_admits(std::string_view accept, std::string_view media);
// Whether a Content-Type names application/json (parameters allowed).
bool is_json_content_type(std::string_view content_type);

std::string payload_too_large_text();

// What a request's head may hold. The HTTP library reads each line of it
// until its line feed and keeps every header, however many; these bounds hold
// it to a few kilobytes a request. A chunked body's size lines (extensions
// included) and its trailer lines are held to the same.
inline constexpr std::size_t MAX_HEAD_LINE_BYTES = 8192;  // a line with its end, as the library counts it
inline constexpr std::size_t MAX_HEADER_LINES = 100;
inline constexpr std::size_t MAX_HEAD_BYTES = 65536;

// The bounds above, checked a byte at a time as the head comes: lines are
// split as the library splits them, at each line feed, and the head ends at
// the first line that is only CR LF after the request line. For a chunked
// body's trailer, `fields_only` reads header lines from the start.
class HeadBounds {
 public:
  explicit HeadBounds(bool fields_only = false) : lines_(fields_only ? 1 : 0) {}

  // One more byte of the head: the answer once a bound is passed (the byte
  // that passed it is not to be read on), nothing before.
  std::optional<Refusal> take(char c);
  // Whether the head ended with the last byte taken.
  bool ended() const { return ended_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
  std::size_t line_ = 0;   // bytes of the line being read, so far
  std::size_t lines_ = 0;  // lines ended, the request line among them
  bool cr_ = false;        // the last byte was a CR
  bool ended_ = false;
};

// A POST's Content-Length, before any of its body is waited for. The library
// reads the length as strtoull does (blanks, a sign, then the digits up to
// the first other character, a minus sign wrapping it past every limit), so
// a length it reads as more than MAX_BODY_BYTES is refused with 413 at once.
// Any other length that is not digits (or a list of the same digits, which
// HTTP allows) would be read as some other number than it says: refused
// with 400, since where the body ends is then unknown.
std::optional<Refusal> check_content_length(std::string_view length);

}  // namespace orlavine::mcp
