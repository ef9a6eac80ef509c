/*
 * Recognises a call by exact control ids and executable names, and filters unreadable slots out of
 * search results and child lists so that callers need not check for them.
 */
#include "detect/teams.h"

#include <array>

namespace orlavine::detect {

bool is_call_window(const std::vector<platform::CachedElement>& elements) {
  bool hangup = false;
  for (const auto& e : elements) {
    if (!e.automation_id) continue;
    // Overrules a hang-up button wherever it stands in the list, so the answer does not depend on
    // element order.
    if (*e.automation_id == RESUME_BUTTON_ID) return false;
    if (*e.automation_id == HANGUP_BUTTON_ID) hangup = true;
  }
  return hangup;
}

bool is_teams_executable(std::string_view lower_name) {
  static constexpr std::array<std::string_view, 5> NAMES = {"ms-teams.exe", "teams.exe", "ms-teams", "teams",
                                                            "teams-for-linux"};
  for (std::string_view n : NAMES) {
    // The whole name must match, and the caller must have lower-cased it: "Teams.exe" is not
    // recognised.
    if (lower_name == n) return true;
  }
  return false;
}

Result<std::vector<platform::CachedElement>> find_all_cached(platform::AutomationWindow& window,
                                                             platform::ElementQuery query) {
  std::vector<platform::CachedElement> found = TRY(window.find_all_cached(query));
  std::erase_if(found, [](const platform::CachedElement& e) { return e.unreadable; });
  return found;
}

// Returns copies, which callers may keep or change without touching `element`.
std::vector<platform::CachedElement> cached_children(const platform::CachedElement& element) {
  std::vector<platform::CachedElement> out;
  if (!element.children) return out;
  for (const auto& c : *element.children) {
    if (!c.unreadable) out.push_back(c);
  }
  return out;
}

}  // namespace orlavine::detect
