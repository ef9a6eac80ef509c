/*
 * Sends requests to the service with a bounded number of attempts and sorts each outcome into a
 * JSON value, a wait and another attempt, or a final error. An attempt takes its permit, then
 * looks at the shared hold, then builds and sends its request; the permit goes back before any
 * sleep. Rate refusals travel as errors that carry the wait as a number, so callers can recover it
 * from under added context. Multipart posts run through the same loop, while file downloads make a
 * single try of their own.
 */
#include "service/http.h"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "core/text.h"
#include "service/api_base.h"

namespace orlavine::service {
namespace {

constexpr std::string_view RATE_LIMIT_PREFIX = "limite de uso atingido (libera em ";
constexpr size_t ERROR_BODY_CHARS = 300;

// Cutting the wait down first matters: an infinite or huge number of seconds would not fit the
// clock's integer duration.
Clock::duration to_clock(Seconds s) {
  return std::chrono::duration_cast<Clock::duration>(std::min(s, MAX_RETRY_AFTER));
}

Error cancelled() { return Error("requisição cancelada", ErrorKind::Cancelled); }

// A decimal number of seconds as the header may give it: digits with an
// optional sign, fraction and exponent, or the words inf/infinity.
std::optional<double> parse_seconds(std::string_view text) {
  // from_chars takes a minus but no leading plus, so one plus is dropped here and a second one
  // makes the text invalid.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0.0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // The whole text must be used up, so "5 s" or a date is no number. An out-of-range number still
  // moves ptr past its digits and so reaches the next check.
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double: as good as infinite; too small: as good as zero.
    bool negative = text.front() == '-';
    bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                text.substr(text.find_first_of("eE") + 1).starts_with('-');
    return tiny ? 0.0 : (negative ? -INFINITY : INFINITY);
  }
  if (ec != std::errc()) return std::nullopt;
  // from_chars reads "nan" as a number, and clamping would let it through as the wait.
  if (std::isnan(value)) return std::nullopt;
  return value;
}

}  // namespace

Error RateLimited::to_error() const {
  // Only the text is rounded down: 12.7 shows as "12s", while the error's value keeps 12.7 for
  // find() to read back.
  const auto whole = static_cast<uint64_t>(std::floor(retry_after.count()));
  return Error(fmt::format("{}{}s): {}", RATE_LIMIT_PREFIX, whole, detail), ErrorKind::RateLimited)
      .with_value(retry_after.count());
}

std::optional<RateLimited> RateLimited::find(const Error& error) {
  const Error* e = error.find(ErrorKind::RateLimited);
  if (e == nullptr) return std::nullopt;
  RateLimited out{Seconds(e->value().value_or(DEFAULT_RETRY_AFTER.count())), {}};
  const std::string& text = e->short_text();
  // The first "): " is the one to_error() wrote after the seconds, so a detail that contains the
  // same characters is kept whole.
  if (auto sep = text.find("): "); sep != std::string::npos) out.detail = text.substr(sep + 3);
  return out;
}

bool RateLimitHold::refused(Seconds wait, Clock::time_point now, const Error& why) {
  // A wait the job is ready to make itself sets no hold, and one equal to the limit still counts
  // as such. longest_wait_ is const, so it is read without the lock.
  if (wait <= longest_wait_) return false;
  const Clock::time_point until = now + to_clock(wait);
  std::lock_guard lock(mutex_);
  // A hold only ever grows. With one ending at second 100, a refusal ending at 90 changes neither
  // the time nor the reason, yet still reports that requests are held.
  if (until_ && *until_ >= until) return true;
  until_ = until;
  why_ = why;
  return true;
}

std::optional<Error> RateLimitHold::holding(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // An expired hold is not cleared; the time comparison alone lets requests go again, from the
  // very moment of until_ on.
  if (!until_ || now >= *until_) return std::nullopt;
  return why_;
}

std::optional<Seconds> parse_retry_after(const HttpHeaders& headers) {
  // Borrows the response type for its lookup, which ignores case. The view it returns points into
  // holder, so holder has to outlive the parsing below.
  HttpResponse holder;
  holder.headers = headers;
  auto raw = holder.header("retry-after");
  if (!raw) return std::nullopt;
  for (char c : *raw) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 32 || u > 126)) return std::nullopt;
  }
  std::string_view value = *raw;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  auto seconds = parse_seconds(value);
  if (!seconds) return std::nullopt;
  // The service may announce any number; a wait beyond an hour is taken as an hour.
  return Seconds(std::clamp(*seconds, 1.0, MAX_RETRY_AFTER.count()));
}

std::string api_error_message(std::string_view body) {
  Json doc = parse_json_text(body, false);
  if (!doc.is_discarded()) {
    for (const char* pointer : {"/error/message", "/detail/message", "/message", "/error_message"}) {
      const Json::json_pointer ptr(pointer);
      if (!doc.contains(ptr)) continue;
      const Json& found = doc.at(ptr);
      if (found.is_string()) return found.get<std::string>();
      // A message that exists but is not a string ends the search: later places are not tried and
      // the start of the raw body is used instead.
      break;
    }
  }
  return std::string(take_chars(body, ERROR_BODY_CHARS));
}

Error context_read_body(Error error) { return std::move(error).context("ler corpo da resposta"); }

bool backoff_sleep(int attempt, Clock& clock, std::stop_token stop) {
  return clock.sleep_for(std::move(stop), std::chrono::seconds(2 * (attempt + 1)));
}

// The loop ends by itself only when the last attempt got no usable reply; each other outcome
// returns from inside it. A stop is noticed before an attempt, while waiting for a permit, during
// the send and in each sleep.
Result<Json> send_with_retries(const RequestFactory& make_request, Clock& clock, std::stop_token stop,
                               Semaphore* limiter, RateLimitHold* hold) {
  std::string remembered;
  bool built = false;  // whether the last attempt's request reached the client
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    if (stop.stop_requested()) return Err(cancelled());
    // Lives for one attempt, so every return below gives the permit back; the paths that sleep
    // reset it by hand first.
    std::optional<Semaphore::Permit> permit;
    if (limiter != nullptr) {
      permit = limiter->acquire(stop);
      if (!permit) return Err(cancelled());
    }
    // Looked at here, once the permit is held: a hold set while this attempt
    // waited for it, or waited out a back-off, still keeps it unsent.
    if (hold != nullptr) {
      if (auto held = hold->holding(clock.now())) return Err(std::move(*held));
    }
    // Cleared for each attempt, so the final error kind reflects the last attempt and not an
    // earlier one that did get as far as the client.
    built = false;
    Result<HttpResponse> sent = [&]() -> Result<HttpResponse> {
      HttpRequest request = TRY(make_request());
      built = true;
      return http_client().send(request, stop);
    }();
    // Every failure of the connection is a transport failure, before the
    // reply or in the middle of its body: waited for and tried again.
    std::optional<Error> transport;
    // An error from make_request arrives here too and, unless it is Cancelled, is waited for and
    // retried like a lost connection.
    if (!sent.ok()) {
      if (sent.error().kind() == ErrorKind::Cancelled) return Err(std::move(sent).error());
      transport = std::move(sent).error();
    } else if (sent->body_error && sent->body_error->kind() == ErrorKind::Transport) {
      transport = context_read_body(std::move(*sent->body_error));
    }
    if (transport) {
      remembered = transport->full_text();
      permit.reset();
      if (!backoff_sleep(attempt, clock, stop)) return Err(cancelled());
      continue;
    }
    HttpResponse& reply = *sent;
    const std::optional<Seconds> retry_after = parse_retry_after(reply.headers);
    // A body error of another kind, such as a reply over the size limit, is final: it is returned
    // without a retry, whatever the status.
    if (reply.body_error) return Err(context_read_body(std::move(*reply.body_error)));
    const std::string body = utf8_lossy(reply.body);

    if (reply.status < 200 || reply.status > 299) {
      const std::string message = api_error_message(body);
      const std::string text = fmt::format("HTTP {}: {}", status_line(reply.status), message);
      if (reply.status == 429) {
        const Seconds wait = retry_after.value_or(DEFAULT_RETRY_AFTER);
        // With "Retry-After: 3" the first two attempts sleep 3 s and go round again. Without a
        // usable header the wait counts as 60 s, above the 5 s limit, so the refusal is returned
        // at once.
        if (attempt < MAX_ATTEMPTS - 1 && wait <= SHORT_RETRY_AFTER) {
          remembered = text;
          permit.reset();
          if (!clock.sleep_for(stop, to_clock(wait))) return Err(cancelled());
          continue;
        }
        Error refused = RateLimited{wait, message}.to_error();
        // Noted while the permit is still held, so no request waiting for it
        // goes out past the hold.
        if (hold != nullptr) hold->refused(wait, clock.now(), refused);
        return Err(std::move(refused));
      }
      if (reply.status >= 500 && reply.status <= 599) {
        if (attempt == MAX_ATTEMPTS - 1) return Err(Error(text, ErrorKind::ServerError));
        remembered = text;
        permit.reset();
        if (!backoff_sleep(attempt, clock, stop)) return Err(cancelled());
        continue;
      }
      // Other statuses outside 2xx, redirects and 4xx included, fail on the first reply.
      return Err(text);
    }

    // A blank success, such as a 204, is a valid result and must not reach the parser, which would
    // reject it.
    if (trim(body).empty()) return Json(nullptr);
    try {
      return parse_json_text(body);
    } catch (const Json::exception& e) {
      return Err(Error(e.what()).context("resposta não é JSON"));
    }
  }
  // Unreachable is kept for a last request that was handed to the client; when it could not even
  // be built, the kind is Plain.
  return Err(Error(fmt::format("falha após {} tentativas - {}", MAX_ATTEMPTS, remembered),
                   built ? ErrorKind::Unreachable : ErrorKind::Plain));
}

MultipartForm::MultipartForm() {
  std::array<uint64_t, 4> words{};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(words.data()), sizeof words) != 1) {
    std::random_device rd;
    for (auto& w : words) w = (static_cast<uint64_t>(rd()) << 32) | rd();
  }
  // Four groups of 16 digits and three dashes make 67 characters, within the 70 that multipart
  // allows for a boundary.
  boundary_ = fmt::format("{:016x}-{:016x}-{:016x}-{:016x}", words[0], words[1], words[2], words[3]);
}

MultipartForm& MultipartForm::text(std::string_view name, std::string_view value) {
  body_ += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n", boundary_, name);
  body_ += value;
  body_ += "\r\n";
  return *this;
}

MultipartForm& MultipartForm::file(std::string_view name, std::string_view filename, std::string_view content_type,
                                   std::string_view bytes) {
  body_ += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n",
                       boundary_, name, filename, content_type);
  // Appended by length and outside the format call, so binary content with zero bytes or braces
  // goes in unchanged.
  body_ += bytes;
  body_ += "\r\n";
  return *this;
}

Result<Json> post_multipart(const std::string& url, const HttpHeaders& headers, const FormFactory& make_form,
                            Clock& clock, std::stop_token stop, Semaphore* limiter, RateLimitHold* hold) {
  return send_with_retries(
      [&]() -> Result<HttpRequest> {
        MultipartForm form = TRY(make_form());
        HttpRequest request{"POST", url, headers, form.body()};
        // The header must name the boundary of this very form: make_form may produce a new random
        // one for each attempt.
        request.headers.emplace_back("Content-Type", form.content_type());
        return request;
      },
      clock, std::move(stop), limiter, hold);
}

namespace {

// The scheme and host of a URL ("https://host:port"), for the origin check.
std::string url_origin(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  const auto path = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, path);
}

}  // namespace

Result<std::string> fetch_file(const std::string& url, std::size_t max_bytes, std::stop_token stop) {
  if (!is_allowed_api_origin(url_origin(url))) return Err(Error(fmt::format("refusing to download from {}", url)));
  HttpRequest request;
  request.url = url;
  request.max_body = std::min(max_bytes, MAX_DOWNLOAD_BYTES);
  HttpResponse response = TRY(http_client().send(request, std::move(stop)));
  // Only 200 will do. The client does not follow redirects, so a 3xx ends here and the origin
  // checked above is the one that answered.
  if (response.status != 200) return Err(Error("HTTP " + status_line(response.status)));
  if (response.body_error) return Err(std::move(*response.body_error));
  return std::move(response.body);
}

}  // namespace orlavine::service
