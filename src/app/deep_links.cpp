/*
 * Recognises absolute URLs in launch arguments and event payloads, and passes named events to the
 * application's listeners. Both routes rest on absolute_url_scheme: a launch argument must also
 * match the wanted scheme, while a payload's items only need to have one. The listeners sit in a
 * map behind a mutex.
 */
#include "app/deep_links.h"

#include <algorithm>
#include <array>

#include "core/json.h"

namespace orlavine::app {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_controls(std::string_view s) {
  // Without the cast, bytes above 0x7F would be negative where char is signed, and accented
  // letters would be trimmed as controls.
  auto control_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && control_or_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && control_or_space(s.back())) s.remove_suffix(1);
  return s;
}

bool needs_host(std::string_view scheme) {
  static constexpr std::array<std::string_view, 5> kWithHost = {"http", "https", "ws", "wss", "ftp"};
  return std::find(kWithHost.begin(), kWithHost.end(), scheme) != kWithHost.end();
}

}  // namespace

std::optional<std::string> absolute_url_scheme(std::string_view text) {
  const std::string_view url = trim_controls(text);
  if (url.empty() || !is_alpha(url.front())) return std::nullopt;
  size_t i = 1;
  while (i < url.size() && (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  // The scan must stop at a colon: "abc" runs to the end and "a/b" stops at the slash, so neither
  // is a URL.
  if (i >= url.size() || url[i] != ':') return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, i)) scheme += to_lower(c);
  if (needs_host(scheme)) {
    std::string_view rest = url.substr(i + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const size_t end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, end);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':') return std::nullopt;
  }
  return scheme;
}

std::optional<std::string> deep_link_of_launch(const std::vector<std::string>& args, std::string_view scheme) {
  if (args.size() != 2) return std::nullopt;
  const auto found = absolute_url_scheme(args[1]);
  if (!found || *found != scheme) return std::nullopt;
  // Returned as written, blanks and letter case included. Only the comparison used the lower-cased
  // form, so `scheme` has to be given in lower case to match.
  return args[1];
}

std::optional<std::vector<std::string>> parse_deep_link_payload(std::string_view payload) {
  const Json parsed = parse_json_text(payload, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& item : parsed) {
    // One bad item discards the URLs already collected, so a partly valid payload starts no
    // sign-in. An empty array is valid and gives an empty list.
    if (!item.is_string() || !absolute_url_scheme(item.get_ref<const std::string&>())) return std::nullopt;
    urls.push_back(item.get<std::string>());
  }
  return urls;
}

void handle_deep_link_urls(std::string_view payload,
                           const std::function<void(const std::string& url)>& spawn_complete_sign_in) {
  const auto urls = parse_deep_link_payload(payload);
  if (!urls) return;
  for (const auto& url : *urls) spawn_complete_sign_in(url);
}

void AppListeners::listen(const std::string& event, Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.emplace(event, std::move(listener));
}

void AppListeners::emit(const std::string& event, const std::string& payload) {
  // Calling copies after the lock is released lets a listener call listen or emit itself without
  // deadlocking. Equal keys keep their insertion order, so listeners run in the order they were
  // added.
  std::vector<Listener> matching;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = listeners_.equal_range(event);
    for (auto it = first; it != last; ++it) matching.push_back(it->second);
  }
  for (const auto& listener : matching) listener(payload);
}

}  // namespace orlavine::app
