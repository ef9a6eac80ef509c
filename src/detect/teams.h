// What marks a Teams call: the window controls, the executable names, and the
// searches over the call windows that the detector and the roster watch share.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/automation_tree.h"

namespace orlavine::detect {

inline constexpr std::string_view HANGUP_BUTTON_ID = "hangup-button";
inline constexpr std::string_view RESUME_BUTTON_ID = "resume-button";

// True when some element's id is the hang-up button's and none is the resume
// button's (a call on hold shows both). Elements whose id can't be read are
// skipped; the comparison is exact.
bool is_call_window(const std::vector<platform::CachedElement>& elements);

// Whether a lower-cased executable name is one of the call app's: the
// Windows names and the Linux ones.
bool is_teams_executable(std::string_view lower_name);

// One search over the window's descendants; slots that could not be read are
// left out, in order otherwise.
Result<std::vector<platform::CachedElement>> find_all_cached(platform::AutomationWindow& window,
                                                             platform::ElementQuery query);

// The element's children in order, without the unreadable slots; empty when
// the children could not be obtained.
std::vector<platform::CachedElement> cached_children(const platform::CachedElement& element);

}  // namespace orlavine::detect
