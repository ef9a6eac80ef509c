/*
 * Answers a request for a channel recording with bytes of its file, or with a plain-text error.
 * The handler decodes and checks the path, finds the file, picks a byte range from its size, then
 * opens, seeks and reads a first piece before it commits to a success status. The descriptor then
 * passes to the body, which hands out that piece first and reads the rest from the file as the
 * consumer asks. Until that hand-over, each failure after the open has to close the descriptor
 * itself.
 */
#include "audio/audio_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/paths.h"
#include "core/fs.h"
#include "core/text.h"
#include "session/files.h"
#include "session/ids.h"

namespace orlavine::audio {
namespace {

constexpr const char* BAD_PATH = "path inválido (esperado /{id}/{channel})";
constexpr const char* NOT_FOUND = "áudio não encontrado";
constexpr const char* OUT_OF_RANGE = "range fora dos limites";
constexpr const char* OPEN_FAILED = "falha ao abrir arquivo";
constexpr const char* SEEK_FAILED = "seek falhou";
constexpr const char* READ_FAILED = "leitura falhou";

// Read ahead before answering, so a file that can't be read at all still gets
// its error status; the rest follows in pieces of the same size.
constexpr size_t PIECE_BYTES = 64 * 1024;

// Both ends are inclusive, so a whole file of 1000 bytes is 0 to 999.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint16_t status = 200;
};

std::string_view trim_blanks(std::string_view s) {
  // The value holds only tab and visible ASCII here, so tab and space are its
  // only white space.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes decimal digits after an optional "+". An empty text, a lone "+", another character or a
// value beyond 64 bits gives nothing.
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v at
    // 1844674407370955161 a next digit 5 still fits exactly, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Gives inclusive ends clamped to the file. For 1000 bytes, "bytes=200-" is 200 to 999,
// "bytes=-200" is 800 to 999 and "bytes=900-5000" is 900 to 999. A list such as "bytes=0-1,5-6"
// gives nothing, because "1,5-6" is not a number.
std::optional<std::pair<uint64_t, uint64_t>> parse_range(std::string_view value, uint64_t size) {
  constexpr std::string_view prefix = "bytes=";
  if (value.size() < prefix.size() || value.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = value.substr(prefix.size());
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = trim_blanks(rest.substr(0, dash));
  std::string_view b = trim_blanks(rest.substr(dash + 1));
  // Must come before the subtraction below, which would wrap for an empty file.
  if (size == 0) return std::nullopt;
  const uint64_t last = size - 1;
  if (a.empty()) {
    auto n = parse_u64(b);
    if (!n || *n == 0) return std::nullopt;
    // A suffix longer than the file means the whole file, not an underflow.
    return std::pair{*n > size ? 0 : size - *n, last};
  }
  auto first = parse_u64(a);
  if (!first) return std::nullopt;
  uint64_t end = last;
  if (!b.empty()) {
    auto parsed = parse_u64(b);
    if (!parsed) return std::nullopt;
    end = std::min(*parsed, last);
  }
  if (*first > end) return std::nullopt;
  return std::pair{*first, end};
}

bool plain_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// An absent header, or one with characters outside tab and visible ASCII, gives the whole file as
// 200. A readable header gives 206, with the whole file when parse_range finds no usable range in
// it.
ByteRange decide_range(const std::optional<std::string>& header, uint64_t size) {
  const uint64_t last = size == 0 ? 0 : size - 1;
  if (!header || !plain_header_value(*header)) return {0, last, 200};
  if (auto r = parse_range(*header, size)) return {r->first, r->second, 206};
  return {0, last, 206};
}

// Leading slashes are dropped, but later empty segments are kept: "/a/b/" gives "a", "b" and "",
// which the handler refuses for having three parts.
std::vector<std::string_view> split_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string_view> parts;
  for (;;) {
    size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Retries when a signal interrupts the read. A result of 0 is the end of the file, and fewer bytes
// than asked is normal.
Result<size_t> read_some(int fd, char* out, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, out, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Err(Error::last_os());
  }
}

// Reads exactly `size` bytes; an early end is a failure.
Status read_exact(int fd, char* out, size_t size) {
  while (size > 0) {
    size_t n = TRY(read_some(fd, out, size));
    if (n == 0) return Err(READ_FAILED);
    out += n;
    size -= n;
  }
  return Ok();
}

}  // namespace

// Takes over the descriptor; `remaining` counts only the file bytes that come after `first_piece`.
AudioBody::AudioBody(int fd, uint64_t remaining, std::string first_piece)
    : fd_(fd), remaining_(remaining), pending_(std::move(first_piece)) {}

// The source is left with -1, so its destructor closes nothing and the descriptor is closed just
// once.
AudioBody::AudioBody(AudioBody&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      remaining_(std::exchange(other.remaining_, 0)),
      pending_(std::move(other.pending_)),
      pending_at_(std::exchange(other.pending_at_, 0)) {}

AudioBody::~AudioBody() {
  if (fd_ >= 0) ::close(fd_);
}

// One call serves either the read-ahead piece or the file, not both, so a short count does not
// mean the end; only 0 does.
Result<size_t> AudioBody::read(std::span<char> out) {
  if (out.empty()) return size_t{0};
  if (pending_at_ < pending_.size()) {
    size_t n = std::min(out.size(), pending_.size() - pending_at_);
    std::memcpy(out.data(), pending_.data() + pending_at_, n);
    pending_at_ += n;
    if (pending_at_ == pending_.size()) {
      pending_.clear();
      pending_.shrink_to_fit();
      pending_at_ = 0;
    }
    return n;
  }
  if (remaining_ == 0) return size_t{0};
  size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), remaining_));
  auto n = read_some(fd_, out.data(), want);
  // The end of the file counts as a failure here because bytes of the range are still owed.
  // Clearing the count makes later calls return 0 without touching the file.
  if (!n || *n == 0) {
    remaining_ = 0;
    return Err(READ_FAILED);
  }
  remaining_ -= *n;
  return *n;
}

// Drains the body, so a second call on a successful answer gives an empty string.
Result<std::string> AudioResponse::read_all() {
  if (!body) return text;
  std::string out;
  out.reserve(static_cast<size_t>(body->remaining()));
  char piece[PIECE_BYTES];
  for (;;) {
    size_t n = TRY(body->read(piece));
    if (n == 0) return out;
    out.append(piece, n);
  }
}

std::optional<std::filesystem::path> resolve_channel_audio(std::string_view id, std::string_view channel) {
  if (channel != "voce" && channel != "outros") return std::nullopt;
  for (const char* ext : {".mp3", ".wav"}) {
    auto p = session::recording_path(id, channel, ext);
    if (!p) return std::nullopt;  // an id that may not name a file
    // With an error code, a failed lookup counts as absent instead of throwing.
    std::error_code ec;
    if (std::filesystem::exists(*p, ec)) return *p;
  }
  return std::nullopt;
}

AudioResponse audio_error_response(uint16_t status, std::string message) {
  AudioResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.text = std::move(message);
  return r;
}

AudioResponse audio_scheme_handler(const AudioRequest& request) {
  // The URL's segments are percent-encoded; a decoded "/" or ".." is then refused as any other non-plain name.
  std::vector<std::string> parts;
  for (std::string_view part : split_path(request.path)) parts.push_back(percent_decode(part));
  // Only the id is checked here; the channel is checked by exact match in resolve_channel_audio,
  // which leads to 404 instead of 400.
  if (parts.size() != 2 || !session::is_plain_session_id(parts[0])) return audio_error_response(400, BAD_PATH);
  auto path = resolve_channel_audio(parts[0], parts[1]);
  if (!path) return audio_error_response(404, NOT_FOUND);

  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return audio_error_response(404, NOT_FOUND);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const char* content_type = path->extension() == ".mp3" ? "audio/mpeg" : "audio/wav";

  ByteRange range = decide_range(request.range, size);
  // This is where an empty file ends: decide_range gives 0 to 0 for it, and 0 is not below a size
  // of 0.
  if (range.last >= size || range.first > range.last) return audio_error_response(416, OUT_OF_RANGE);

  auto opened = open_own_file(*path, "audio");
  if (!opened) return audio_error_response(500, OPEN_FAILED);
  int fd = opened->release();
  if (::lseek(fd, static_cast<off_t>(range.first), SEEK_SET) < 0) {
    ::close(fd);
    return audio_error_response(500, SEEK_FAILED);
  }
  // The ends are inclusive, hence the 1. A range of 200000 bytes gets a first piece of 65536 and
  // leaves 134464 for the body.
  const uint64_t length = range.last - range.first + 1;
  std::string first_piece(static_cast<size_t>(std::min<uint64_t>(length, PIECE_BYTES)), '\0');
  if (!read_exact(fd, first_piece.data(), first_piece.size())) {
    ::close(fd);
    return audio_error_response(500, READ_FAILED);
  }

  AudioResponse r;
  r.status = range.status;
  r.headers = {
      {"Content-Type", content_type},
      {"Accept-Ranges", "bytes"},
      {"Content-Length", std::to_string(length)},
      {"Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                            std::to_string(size)},
      {"Cache-Control", "no-store"},
  };
  const uint64_t rest = length - first_piece.size();
  r.body.emplace(fd, rest, std::move(first_piece));
  return r;
}

}  // namespace orlavine::audio
