/*
 * Runs single HTTP exchanges through libcurl and returns status, headers and body, or an error.
 * Each send uses its own easy handle, and curl calls back on the sending thread to fill that
 * send's Exchange, enforce the size limit and watch for a stop. What sends have in common is the
 * share handle, guarded by one mutex per kind of data. A failure before the reply's headers are
 * complete is returned as an error; a later one travels inside the response, beside its status and
 * headers.
 */
#include "service/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <mutex>

#include "core/i18n.h"

namespace orlavine::service {
namespace {

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Null lets status_line() put its placeholder text after the number.
    default: return nullptr;
  }
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// What one exchange collects while curl runs it.
struct Exchange {
  HttpResponse response;
  // Tells send() whether a broken transfer had already delivered a full set of headers.
  bool headers_done = false;
  std::stop_token stop;
  std::size_t max_body = MAX_REPLY_BYTES;
  bool too_long = false;
};

// curl passes one header line per call, with its line ending and no terminating zero. Each path
// returns the full byte count, since any other number would end the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 1xx reply) starts a fresh set of headers.
    ex->response.headers.clear();
    // The blank line after a 1xx reply has set the flag, and it must not count for the real reply
    // that follows.
    ex->headers_done = false;
    return n;
  }
  if (line.empty()) {
    ex->headers_done = true;
    return n;
  }
  // Split at the first colon only, so a value such as a URL keeps its own. A line without a colon
  // is passed over.
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    ex->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  // The body never grows past max_body, so the subtraction cannot wrap, while adding n to the size
  // could. With a limit of 10 and 8 bytes held, a chunk of 2 fits and a chunk of 3 ends the
  // transfer.
  if (n > ex->max_body - ex->response.body.size()) {
    ex->too_long = true;
    return 0;  // anything but `n` makes curl end the transfer
  }
  ex->response.body.append(data, n);
  return n;
}

// A non-zero result makes curl stop with CURLE_ABORTED_BY_CALLBACK, which send() reports as
// Cancelled. curl also calls this while no data moves, about once a second, so a stalled request
// can still be stopped.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->stop.stop_requested() ? 1 : 0;
}

}  // namespace

// The first of several headers with the same name wins. The view points into this response and
// holds only while its headers are left alone.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::string status_line(int status) {
  const char* reason = reason_phrase(status);
  return fmt::format("{} {}", status, reason != nullptr ? reason : "<unknown status code>");
}

// The connection cache, DNS cache and TLS sessions are shared by every
// exchange, so requests to the service reuse open connections.
struct HttpClient::Impl {
  std::chrono::seconds timeout = HTTP_TIMEOUT;
  CURLSH* share = nullptr;
  // Indexed by curl's own lock number, so work on the DNS cache does not wait for work on the TLS
  // sessions.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Set when the constructor could not finish. A constructor has no result to return, so every
  // later send() hands out this error instead.
  std::optional<Error> broken;

  // curl says whether it wants shared or single access; both take the mutex exclusively, which is
  // stricter than needed but correct for either.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(std::chrono::seconds total_timeout) : impl_(std::make_unique<Impl>()) {
  impl_->timeout = total_timeout;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    impl_->broken = Error("cliente HTTP: falha ao iniciar a biblioteca");
    return;
  }
  impl_->share = curl_share_init();
  if (impl_->share == nullptr) {
    impl_->broken = Error("cliente HTTP: falha ao criar o compartilhamento");
    return;
  }
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  // The callbacks get this address for as long as the share exists. Impl is on the heap, so the
  // address does not depend on where the HttpClient object lies.
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  // No transfer may still be using the share here. The cleanup itself calls the lock functions,
  // and impl_ is destroyed only after this body, so the mutexes are still there.
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
}

// Blocks the calling thread until the exchange ends, is stopped or times out. A reply of any
// status counts as a success here; judging the status is the caller's work.
Result<HttpResponse> HttpClient::send(const HttpRequest& request, std::stop_token stop) {
  if (impl_->broken) return Err(*impl_->broken);
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return Err("cliente HTTP: falha ao criar a requisição");
  CURL* c = easy.get();

  Exchange ex;
  ex.stop = std::move(stop);
  ex.max_body = request.max_body;
  // Starts as zeros so that an empty text afterwards means curl wrote no message of its own.
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  std::unique_ptr<curl_slist, SlistFree> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      // Appending to a list returns the same head, so the old pointer has to be released first;
      // otherwise reset() would free the list it is about to keep.
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  // curl would otherwise hold large bodies back for a "100 Continue".
  add_header("Expect:");

  curl_easy_setopt(c, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which would not work with requests on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A limit on the whole exchange, from connecting to the last byte of the body, and not on a
  // pause within it.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(impl_->timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  // Despite its name this has to be 0 for the progress callback to run at all; without it a stop
  // would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // A request that is not a plain GET never rides a reused connection: when
  // such a connection turns out closed, libcurl sends the request again by
  // itself, and an upload the service may already have taken would go twice
  // inside what the caller counts as one attempt.
  if (request.method != "GET") curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps the pointer and makes no copy, so request.body must stay unchanged until the
    // transfer ends. The size is given explicitly because a body may contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    // Replaces only the method word. The body options below make curl send a body, so a PUT with
    // content goes out as PUT and not as POST.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Looked at before everything else, so a stopped request is never taken for a lost connection
  // and retried.
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Err(Error("requisição cancelada", ErrorKind::Cancelled));
  // Must come before the check of rc: refusing the chunk makes curl fail with a write error, which
  // would otherwise pass for a transport failure. This error is not given the Transport kind, so
  // the retry loop does not fetch the same oversized reply again.
  if (ex.too_long) {
    ex.response.body = std::string();
    ex.response.body_error = Error(
        trf("resposta maior que o limite de {} bytes", "reply larger than the limit of {} bytes", request.max_body));
  } else if (rc != CURLE_OK) {
    Error failure(errbuf[0] != '\0' ? std::string(errbuf.data()) : std::string(curl_easy_strerror(rc)),
                  ErrorKind::Transport);
    // Without complete headers there is no reply to hand back. With them, the caller still gets
    // the status and headers, along with the part of the body that arrived.
    if (!ex.headers_done || status == 0) return Err(std::move(failure));
    ex.response.body_error = std::move(failure);
  }
  ex.response.status = static_cast<int>(status);
  return std::move(ex.response);
}

// The client lives until the program exits, so sends have to be over by then.
HttpClient& http_client() {
  static HttpClient client;  // built once, even when several tasks need it at the same moment
  return client;
}

}  // namespace orlavine::service
