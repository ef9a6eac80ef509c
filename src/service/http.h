// Calls to the Orlavine service: the retry loop, rate-limit errors, error
// texts of the service's replies, and multipart form bodies.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/semaphore.h"
#include "service/http_client.h"

namespace orlavine::service {

using Seconds = std::chrono::duration<double>;

inline constexpr int MAX_ATTEMPTS = 3;
inline constexpr Seconds DEFAULT_RETRY_AFTER{60.0};
// A short announced wait is waited out inside the loop; a longer one is the caller's.
inline constexpr Seconds SHORT_RETRY_AFTER{5.0};
// Announced waits beyond this (or infinite) are cut down to it.
inline constexpr Seconds MAX_RETRY_AFTER{3600.0};

// The service refused for rate reasons and asked for a wait the loop does not
// make itself. Carried in an Error of kind RateLimited, which a caller finds
// under any number of context layers with `RateLimited::find`.
struct RateLimited {
  Seconds retry_after;
  std::string detail;

  // "limite de uso atingido (libera em {}s): {}"
  Error to_error() const;
  static std::optional<RateLimited> find(const Error& error);
};

// Shared by the requests of one job (a transcription's pieces): when the
// service tells one of them to wait longer than the job waits, no request
// sharing the hold is sent before the announced time. A refusal without a wait
// it could use (none, or a date) counts DEFAULT_RETRY_AFTER, as if announced.
// Each attempt looks at it just before it is sent, so requests already waiting
// for a permit or a back-off see a hold set meanwhile.
class RateLimitHold {
 public:
  explicit RateLimitHold(Seconds longest_wait) : longest_wait_(longest_wait) {}

  // Notes a refusal the loop gives up on: `wait` is what it counts (the
  // announced wait, or DEFAULT_RETRY_AFTER when none could be used), and
  // `why` what a held request fails with. Whether it holds.
  bool refused(Seconds wait, Clock::time_point now, const Error& why);
  // The refusal that holds requests back at `now`, if any.
  std::optional<Error> holding(Clock::time_point now) const;

 private:
  const Seconds longest_wait_;
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> until_;
  std::optional<Error> why_;
};

// The announced wait of a "Retry-After" header in seconds (at least 1 s);
// none when absent or not a number.
std::optional<Seconds> parse_retry_after(const HttpHeaders& headers);

// The message of an error reply: the first of /error/message, /detail/message,
// /message, /error_message that exists, when it is a string; otherwise the
// first 300 characters of the body.
std::string api_error_message(std::string_view body);

// Wraps an error of reading a reply body.
Error context_read_body(Error error);

// Waits 2 × (attempt + 1) seconds on `clock`; false when stopped first.
bool backoff_sleep(int attempt, Clock& clock, std::stop_token stop);

using RequestFactory = std::function<Result<HttpRequest>()>;

// Sends a request made fresh for each of up to three attempts; returns the
// JSON of the first successful reply (null for an empty one). Transport
// failures (no reply, or a reply whose body the connection cut off or timed
// out in) and 5xx replies are retried after 2 and 4 s (transport also 6 s),
// a 429 announcing at most 5 s is retried after that wait, and a longer 429 is
// returned at once as RateLimited. A stop ends it with a Cancelled error.
// The final error of a service that never answered is marked Unreachable, a
// last 5xx reply ServerError, so a caller can tell what a later try may mend.
// With a `limiter`, each attempt (the request built and sent, the reply read)
// holds one of its permits, given back before any wait: a request waiting out
// a back-off leaves the service to the others. With a `hold`, every attempt
// looks at it once it has its permit and fails unsent with the hold's
// refusal while it holds; a 429 the loop gives up on is noted in it before
// the permit goes.
Result<Json> send_with_retries(const RequestFactory& make_request, Clock& clock, std::stop_token stop = {},
                               Semaphore* limiter = nullptr, RateLimitHold* hold = nullptr);

// A multipart/form-data body (RFC 7578), built part by part in order.
class MultipartForm {
 public:
  // Four random 64-bit numbers as 16 hex digits each, joined by "-".
  MultipartForm();
  explicit MultipartForm(std::string boundary) : boundary_(std::move(boundary)) {}

  MultipartForm& text(std::string_view name, std::string_view value);
  MultipartForm& file(std::string_view name, std::string_view filename, std::string_view content_type,
                      std::string_view bytes);

  const std::string& boundary() const { return boundary_; }
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary_; }
  // The finished body, with the closing boundary.
  std::string body() const { return body_ + "--" + boundary_ + "--\r\n"; }

 private:
  std::string boundary_;
  std::string body_;
};

using FormFactory = std::function<Result<MultipartForm>()>;

// POSTs a multipart form, rebuilt for every attempt, through send_with_retries.
Result<Json> post_multipart(const std::string& url, const HttpHeaders& headers, const FormFactory& make_form,
                            Clock& clock, std::stop_token stop = {}, Semaphore* limiter = nullptr,
                            RateLimitHold* hold = nullptr);

// GETs a file (an update notice or package) from the service's kind of
// origin only, HTTPS or plain HTTP on this machine: the body of a 200 reply,
// of at most `max_bytes` (and never more than MAX_DOWNLOAD_BYTES); a longer
// body or any other reply is an error.
Result<std::string> fetch_file(const std::string& url, std::size_t max_bytes, std::stop_token stop = {});

}  // namespace orlavine::service
