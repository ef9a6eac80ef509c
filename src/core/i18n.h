// The interface language. Every text shown to the user exists in Portuguese
// and English and is chosen at the moment it is made, so a text keeps its
// language after the flag changes.
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

namespace orlavine {

// False (the default) is Portuguese, true is English. Set by the web
// interface's language choice; read whenever a bilingual text is made.
extern std::atomic<bool> UI_ENGLISH;

// `pt` or `en`, as the flag reads now.
std::string tr(std::string_view pt, std::string_view en);

// tr for texts with placeholders: both forms are checked against the
// arguments at compile time.
template <typename... Args>
std::string trf(fmt::format_string<Args...> pt, fmt::format_string<Args...> en, Args&&... args) {
  return fmt::format(UI_ENGLISH.load() ? en : pt, std::forward<Args>(args)...);
}

}  // namespace orlavine
