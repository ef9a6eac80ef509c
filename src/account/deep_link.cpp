/*
 * Takes deep links apart by hand to decide whether a URL is a sign-in link and to pull decoded
 * values from its query. The link check compares only the scheme and the host, so path and query
 * play no part in it. Query lookup is independent of that check and accepts any text, giving the
 * empty text when nothing matches.
 */
#include "account/deep_link.h"

#include "core/text.h"

namespace orlavine::account {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<UrlParts> parse_url_parts(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  UrlParts parts;
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    parts.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A port follows the last ":" unless that colon sits inside an IPv6 literal.
  if (const auto port = authority.rfind(':');
      port != std::string_view::npos && authority.find(']', port) == std::string_view::npos) {
    // "[::1]:80" loses ":80", while "[::1]" stays whole because a "]" follows its last colon.
    authority = authority.substr(0, port);
  }
  parts.host = std::string(authority);
  return parts;
}

bool is_sign_in_link(std::string_view url) {
  const auto parts = parse_url_parts(url);
  return parts && parts->scheme == DEEP_LINK_SCHEME && parts->host && *parts->host == SIGN_IN_LINK_HOST;
}

std::string form_urldecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A". An incomplete or non-hex escape falls through
      // to the next branch and keeps its "%" as written.
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // UTF-8 is checked only once all bytes are collected, since one character can span several
  // escapes, as "%C3%A3" does for "ã".
  return utf8_lossy(bytes);
}

std::string query_param(std::string_view url, std::string_view key) {
  url = url.substr(0, url.find('#'));
  const auto question = url.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = url.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    // Pieces are cut at "&" and "=" before decoding, so an escaped "%26" or "%3D" stays inside its
    // value.
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view raw_key = piece.substr(0, eq);
    const std::string_view raw_value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    if (form_urldecode(raw_key) == key) return form_urldecode(raw_value);
  }
  return {};
}

}  // namespace orlavine::account
