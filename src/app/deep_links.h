// Deep links of the program's URL scheme: how a second launch turns into the
// event "deep-link://new-url", and what the application does with its payload.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlavine::app {

// The lower-cased scheme of an absolute URL: a scheme (a letter, then letters,
// digits, "+", "-" or "."), a ":", and for the schemes that need a host
// (http, https, ws, wss, ftp) a non-empty host; leading and trailing blanks
// and control characters are ignored. None for anything else.
std::optional<std::string> absolute_url_scheme(std::string_view text);

// The deep link of a launch: only when the arguments are exactly the program
// path and one absolute URL of `scheme`.
std::optional<std::string> deep_link_of_launch(const std::vector<std::string>& args, std::string_view scheme);

// The URLs of an event payload: a JSON array of texts that are all absolute
// URLs; none when anything about it is wrong.
std::optional<std::vector<std::string>> parse_deep_link_payload(std::string_view payload);

// Starts one sign-in completion per URL of the payload, in array order; a
// malformed payload is ignored without a message.
void handle_deep_link_urls(std::string_view payload,
                           const std::function<void(const std::string& url)>& spawn_complete_sign_in);

// The application's own listeners of named events (the pages have theirs in
// the shell). Listeners run on the emitting thread, outside the lock.
class AppListeners {
 public:
  using Listener = std::function<void(const std::string& payload)>;
  void listen(const std::string& event, Listener listener);
  void emit(const std::string& event, const std::string& payload);

 private:
  std::mutex mutex_;
  std::multimap<std::string, Listener> listeners_;
};

}  // namespace orlavine::app
