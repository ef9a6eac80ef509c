// HTTP_CLIENT: the one HTTP client of the process, shared by every task.
//
// Each exchange has a total timeout of 600 s (connect, send, wait, read the
// body), TLS peers are verified, redirects are not followed, and headers are
// never written anywhere (the Authorization header carries the account token).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace orlavine::service {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::seconds HTTP_TIMEOUT{600};

// The most of a reply body that is read: a JSON reply, and a download (an
// update package). A longer body ends the exchange with `body_error`, so a
// broken or hostile peer cannot fill the memory. A JSON reply is parsed whole
// and its parse costs several times its bytes; the service's largest (a
// transcription of a piece, a note) are a few hundred kilobytes.
inline constexpr std::size_t MAX_REPLY_BYTES = std::size_t{16} << 20;
inline constexpr std::size_t MAX_DOWNLOAD_BYTES = std::size_t{512} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent in this order
  std::string body;
  std::size_t max_body = MAX_REPLY_BYTES;
  // When set, the body of a 2xx reply is handed here as it arrives instead
  // of being kept in the response, and `max_body` does not apply: a reader
  // that keeps only what it needs bounds its own memory. Returning false
  // ends the transfer, which then reports a `body_error`.
  std::function<bool(std::string_view)> body_sink = nullptr;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  // Set when the transfer failed after the reply headers had arrived: the
  // connection (kind Transport: closed, reset or timed out mid-body) or the
  // body's size limit.
  std::optional<Error> body_error;

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

class HttpClient {
 public:
  HttpClient() : HttpClient(HTTP_TIMEOUT) {}
  // A client whose exchanges each have `total_timeout` in place of HTTP_TIMEOUT.
  explicit HttpClient(std::chrono::seconds total_timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request. A failure before the reply headers (no connection,
  // TLS, timeout) is a Transport error with the HTTP library's text; a stop request
  // aborts the exchange with a Cancelled error. A body longer than the
  // request's `max_body` is cut there and reported in `body_error`.
  Result<HttpResponse> send(const HttpRequest& request, std::stop_token stop = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide client, built on first use (`build_http_client`).
HttpClient& http_client();

// "<code> <reason>", or "<code> <unknown status code>".
std::string status_line(int status);

}  // namespace orlavine::service
