// API_BASE: the origin of the Orlavine service, fixed at build time.
//
// A run may point it elsewhere with the environment variable ORLAVINE_API_BASE,
// but only at an https origin or a plain-http origin on this machine, so that
// account tokens never travel in clear text to another host. Tests use the one
// setter below.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlavine::service {

// The service origin: scheme and host (and port), no trailing slash.
std::string api_base();
// The origin followed by `path` ("/v1/audio/transcriptions").
std::string api_url(std::string_view path);

// Tests only: replaces the origin until called again; nullopt goes back to
// the build's (or the environment's) origin.
void set_api_base_for_tests(std::optional<std::string> origin);

// Whether `origin` may be used from the environment: "https://host[:port]",
// or "http://127.0.0.1[:port]" / "http://localhost[:port]".
bool is_allowed_api_origin(std::string_view origin);

}  // namespace orlavine::service
