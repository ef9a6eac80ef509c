// Reading the deep links the browser hands back after a sign-in
// ("orlavine://auth?code=...&state=...").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlavine::account {

// The program's own URL scheme and the host of its sign-in links.
inline constexpr std::string_view DEEP_LINK_SCHEME = "orlavine";
inline constexpr std::string_view SIGN_IN_LINK_HOST = "auth";

// The parts of a URL the sign-in looks at. The scheme is lower-cased; the host
// is kept as written (without user info or port) and is absent when the URL
// has no "//" authority.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;
};

// Nullopt when `url` does not start with a valid scheme and ":".
std::optional<UrlParts> parse_url_parts(std::string_view url);

// Scheme exactly "orlavine" and host exactly "auth".
bool is_sign_in_link(std::string_view url);

// The value of the first pair of the URL's query (after "?", before "#")
// whose key equals `key`, both decoded as application/x-www-form-urlencoded;
// the empty text when there is none.
std::string query_param(std::string_view url, std::string_view key);

// application/x-www-form-urlencoded decoding: "+" is a blank, "%XX" a byte,
// and the bytes are read as UTF-8 with U+FFFD for invalid sequences.
std::string form_urldecode(std::string_view text);

}  // namespace orlavine::account
