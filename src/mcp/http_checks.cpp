#include "mcp/http_checks.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace orlavine::mcp {
namespace {

bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a media range's parameters give it the weight q=0 ("not acceptable").
bool zero_weight(std::string_view parameters) {
  while (!parameters.empty()) {
    const auto semicolon = parameters.find(';');
    const std::string_view parameter = trim_ows(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos || ascii_lower(trim_ows(parameter.substr(0, equals))) != "q") continue;
    const std::string_view weight = trim_ows(parameter.substr(equals + 1));
    // 0, 0., 0.0, 0.00 or 0.000
    return !weight.empty() && weight.front() == '0' && weight.size() <= 5 &&
           (weight.size() == 1 || (weight[1] == '.' && weight.find_first_not_of('0', 2) == std::string_view::npos));
  }
  return false;
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// reg-name or IPv4: unreserved, percent signs and sub-delims.
bool is_reg_name(std::string_view s) {
  static constexpr std::string_view kExtra = "-._~%!$&'()*+,;=";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kExtra.find(c) != std::string_view::npos;
  });
}

bool is_ipv6_literal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
  });
}

// The host of "host[:port]" or "[v6][:port]" without brackets, or nothing when
// the text is no authority of that form.
std::optional<std::string_view> authority_host(std::string_view authority) {
  std::string_view host;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (!is_ipv6_literal(host)) return std::nullopt;
    rest = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (!is_reg_name(host)) return std::nullopt;
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!rest.empty() && (rest.front() != ':' || !is_digits(rest.substr(1)))) return std::nullopt;
  return host;
}

bool is_valid_origin(std::string_view origin) {
  if (origin == "null") return true;
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  const std::string_view scheme = origin.substr(0, sep);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return authority_host(origin.substr(sep + 3)).has_value();
}

}  // namespace

std::optional<Refusal> check_host(std::optional<std::string_view> host) {
  if (!host) return Refusal{400, "Bad Request: missing Host header"};
  if (!visible_ascii(*host)) return Refusal{400, "Bad Request: Invalid Host header encoding"};
  const auto name = authority_host(*host);
  if (!name) return Refusal{400, "Bad Request: Invalid Host header"};
  static constexpr std::array<std::string_view, 3> kAllowed = {"localhost", "127.0.0.1", "::1"};
  const std::string lower = ascii_lower(*name);
  if (std::find(kAllowed.begin(), kAllowed.end(), lower) == kAllowed.end()) {
    return Refusal{403, "Forbidden: Host header is not allowed"};
  }
  return std::nullopt;
}

std::optional<Refusal> check_origin(std::optional<std::string_view> origin) {
  if (!origin) return std::nullopt;
  if (!visible_ascii(*origin)) return Refusal{403, "Forbidden: Invalid Origin header encoding"};
  if (!is_valid_origin(*origin)) return Refusal{403, "Forbidden: Invalid Origin header"};
  return Refusal{403, "Forbidden: Origin header is not allowed"};
}

bool accept_admits(std::string_view accept, std::string_view media) {
  const std::string wanted = ascii_lower(media);
  const std::string any_subtype = wanted.substr(0, wanted.find('/')) + "/*";
  int best = 0;  // how specific the deciding range is: 3 exact, 2 type/*, 1 */*
  bool admitted = false;
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    std::string_view range = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    std::string_view parameters;
    if (const auto semicolon = range.find(';'); semicolon != std::string_view::npos) {
      parameters = range.substr(semicolon + 1);
      range = range.substr(0, semicolon);
    }
    const std::string r = ascii_lower(trim_ows(range));
    const int specific = r == wanted ? 3 : r == any_subtype ? 2 : r == "*/*" ? 1 : 0;
    if (specific <= best) continue;
    best = specific;
    admitted = !zero_weight(parameters);
  }
  return admitted;
}

bool is_json_content_type(std::string_view content_type) {
  return ascii_lower(trim_ows(content_type.substr(0, content_type.find(';')))) == "application/json";
}

std::string payload_too_large_text() {
  return fmt::format("Payload Too Large: request body exceeds {} bytes", MAX_BODY_BYTES);
}

std::optional<Refusal> HeadBounds::take(char c) {
  ++bytes_;
  ++line_;
  if (line_ > MAX_HEAD_LINE_BYTES) {
    if (lines_ == 0) return Refusal{414, fmt::format("URI Too Long: the request line exceeds {} bytes", MAX_HEAD_LINE_BYTES)};
    return Refusal{431, fmt::format("Request Header Fields Too Large: a header line exceeds {} bytes", MAX_HEAD_LINE_BYTES)};
  }
  if (bytes_ > MAX_HEAD_BYTES) {
    return Refusal{431, fmt::format("Request Header Fields Too Large: the header exceeds {} bytes", MAX_HEAD_BYTES)};
  }
  if (c == '\n') {
    ended_ = lines_ > 0 && line_ == 2 && cr_;
    ++lines_;
    line_ = 0;
    // The request line and the empty line that ends the head are no header lines.
    if (!ended_ && lines_ > MAX_HEADER_LINES + 1) {
      return Refusal{431, fmt::format("Request Header Fields Too Large: more than {} header lines", MAX_HEADER_LINES)};
    }
  }
  cr_ = c == '\r';
  return std::nullopt;
}

std::optional<Refusal> check_content_length(std::string_view length) {
  // As the library reads it.
  std::string_view rest = length;
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::size_t value = 0;
  for (; !rest.empty() && rest.front() >= '0' && rest.front() <= '9'; rest.remove_prefix(1)) {
    // Checked digit by digit, so no length overflows.
    value = value * 10 + static_cast<std::size_t>(rest.front() - '0');
    if (value > MAX_BODY_BYTES || (negative && value > 0)) return Refusal{413, payload_too_large_text()};
  }
  // As sent: digits, or the same digits listed again after commas.
  std::string_view first;
  for (std::string_view list = length;;) {
    const auto comma = list.find(',');
    const std::string_view item = trim_ows(list.substr(0, comma));
    if (!is_digits(item) || (!first.empty() && item != first)) {
      return Refusal{400, "Bad Request: Invalid Content-Length header"};
    }
    first = item;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

}  // namespace orlavine::mcp
