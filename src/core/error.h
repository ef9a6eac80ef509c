// Errors as values: a message with an optional inner cause, and Result<T>.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace orlavine {

// Typed markers let a caller recognise a kind of failure anywhere in a chain
// (for example a rate limit under two layers of context).
enum class ErrorKind {
  Plain,
  Io,           // an operating-system error; `os_code` holds errno
  NotFound,     // a missing file or record
  RateLimited,  // the service answered 429
  Unreachable,  // every attempt to reach the service failed in transport
  Transport,    // the connection failed: no reply, or a reply cut off or timed out mid-body
  ServerError,  // the service answered with a 5xx status
  Cancelled,    // the work was stopped on purpose
  Timeout,
  Poisoned,     // a lock whose holder failed
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Plain)
      : message_(std::move(message)), kind_(kind) {}

  // "<strerror> (os error N)", the form every I/O failure prints as.
  static Error os(int code);
  // The current errno as an I/O error.
  static Error last_os();

  // Wraps this error as the cause of a new outer message.
  Error context(std::string message) && {
    Error outer(std::move(message));
    outer.inner_ = std::make_shared<const Error>(std::move(*this));
    return outer;
  }
  Error context(std::string message) const& { return Error(*this).context(std::move(message)); }

  // The outermost message ("{}").
  const std::string& short_text() const { return message_; }
  // The whole chain joined with ": " ("{:#}").
  std::string full_text() const;

  ErrorKind kind() const { return kind_; }
  int os_code() const { return os_code_; }
  const Error* inner() const { return inner_.get(); }
  // True when this error or any cause in its chain carries `kind`.
  bool has(ErrorKind kind) const;
  // The first error in the chain carrying `kind`, or null.
  const Error* find(ErrorKind kind) const;

  // A number carried with the marker (a rate limit's wait in seconds, say).
  std::optional<double> value() const { return value_; }
  Error with_value(double v) && {
    value_ = v;
    return std::move(*this);
  }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Plain;
  int os_code_ = 0;
  std::optional<double> value_;
  std::shared_ptr<const Error> inner_;
};

// The error side of a Result, so `return Err("x")` reads naturally.
struct [[nodiscard]] Unexpected {
  Error error;
};
inline Unexpected Err(Error e) { return Unexpected{std::move(e)}; }
inline Unexpected Err(std::string message) { return Unexpected{Error(std::move(message))}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  template <typename U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, Unexpected> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> && !std::is_same_v<std::remove_cvref_t<U>, T>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT
  Result(Unexpected u) : v_(std::in_place_index<1>, std::move(u.error)) {}       // NOLINT
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}                  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  // Adds an outer message on failure, like `.context("...")` on a Rust result.
  Result context(std::string message) && {
    if (ok()) return std::move(*this);
    return Err(std::move(*this).error().context(std::move(message)));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Unexpected u) : err_(std::move(u.error)) {}  // NOLINT
  Result(Error e) : err_(std::move(e)) {}             // NOLINT

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  const Error& error() const& { assert(!ok()); return *err_; }
  Error&& error() && { assert(!ok()); return std::move(*err_); }

  Result context(std::string message) && {
    if (ok()) return {};
    return Err(std::move(*err_).context(std::move(message)));
  }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;
inline Status Ok() { return {}; }

}  // namespace orlavine

// TRY(expr): evaluates a Result; on failure returns its error from the enclosing
// function, otherwise yields the value (a GNU statement expression, as in Ladybird).
#define TRY(expr)                                                           \
  __extension__({                                                                        \
    auto&& _orl_try = (expr);                                               \
    if (!_orl_try.ok()) return ::orlavine::Err(std::move(_orl_try).error()); \
    std::move(_orl_try).value();                                            \
  })

// TRY_CTX(expr, message): like TRY, wrapping the error in `message` first.
#define TRY_CTX(expr, message)                                                                \
  __extension__({                                                                                          \
    auto&& _orl_try = (expr);                                                                 \
    if (!_orl_try.ok()) return ::orlavine::Err(std::move(_orl_try).error().context(message)); \
    std::move(_orl_try).value();                                                              \
  })
