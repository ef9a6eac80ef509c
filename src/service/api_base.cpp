/*
 * Decides which origin requests go to and builds full URLs from it. An origin set by tests wins,
 * then an acceptable environment value, then the built-in default. The test value sits behind a
 * mutex and is looked up on each call, while the configured one is worked out once and kept for
 * the life of the process.
 */
#include "service/api_base.h"

#include <cstdlib>
#include <mutex>

#include "core/log.h"

#ifndef ORLAVINE_API_BASE_DEFAULT
#define ORLAVINE_API_BASE_DEFAULT "https://api.orlavine.invalid"
#endif

namespace orlavine::service {
namespace {

std::mutex& base_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& test_override() {
  static std::optional<std::string> o;
  return o;
}

// The lambda runs on the first call only, so a later change to the environment variable has no
// effect. An unset or empty variable falls to the default without a log line.
std::string configured_base() {
  static const std::string base = [] {
    const char* env = std::getenv("ORLAVINE_API_BASE");
    if (env != nullptr && *env != '\0') {
      if (is_allowed_api_origin(env)) return std::string(env);
      log_line("transcribe", "ORLAVINE_API_BASE ignorado: só https ou http em 127.0.0.1/localhost");
    }
    return std::string(ORLAVINE_API_BASE_DEFAULT);
  }();
  return base;
}

bool valid_port(std::string_view port) {
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range
  // check.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_allowed_api_origin(std::string_view origin) {
  bool https = origin.starts_with("https://");
  bool http = origin.starts_with("http://");
  if (!https && !http) return false;
  std::string_view rest = origin.substr(https ? 8 : 7);
  std::string_view host = rest;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    if (!valid_port(rest.substr(colon + 1))) return false;
  }
  // Paths, user names, queries and fragments have no place in an origin.
  if (!valid_host(host)) return false;
  return https || host == "127.0.0.1" || host == "localhost";
}

std::string api_base() {
  {
    // The lock ends with this block; the configured origin needs none, since a static's
    // initialisation is thread-safe.
    std::lock_guard lock(base_mutex());
    if (test_override()) return *test_override();
  }
  return configured_base();
}

std::string api_url(std::string_view path) { return api_base() + std::string(path); }

void set_api_base_for_tests(std::optional<std::string> origin) {
  std::lock_guard lock(base_mutex());
  test_override() = std::move(origin);
}

}  // namespace orlavine::service
