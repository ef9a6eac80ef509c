// The window tree of the call app as the call detector and the roster watch
// read it: the app's top-level windows, and per window one search over its
// descendants that brings back, with every match, the properties the search
// asked for. Any read may fail on its own: the other application can change
// or close a window while it is being read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace orlavine::platform {

// The kinds of element the roster walk tells apart.
enum class ControlType { MenuItem, Text, Other };

// One element as a search brought it back. A property that could not be read
// is none; so are the children when they could not be obtained.
struct CachedElement {
  std::optional<std::string> automation_id;
  std::optional<ControlType> control_type;
  std::optional<std::string> class_name;
  std::optional<std::string> name;
  std::optional<std::vector<CachedElement>> children;
  // The slot of this element in its list could not be read at all.
  bool unreadable = false;
};

enum class ElementQuery {
  // Elements whose id is "hangup-button" or "resume-button", with their id.
  CallButtons,
  // Those, plus every menu item, each with its id, name, class name, control
  // type and whole subtree.
  Roster,
};

class AutomationWindow {
 public:
  virtual ~AutomationWindow() = default;
  // One search over the window's descendants, in tree order. Fails as a whole
  // when the window or the search cannot be reached.
  virtual Result<std::vector<CachedElement>> find_all_cached(ElementQuery query) = 0;
};

class AutomationTree {
 public:
  virtual ~AutomationTree() = default;
  // The call app's top-level windows, hidden and minimised ones included.
  virtual Result<std::vector<std::shared_ptr<AutomationWindow>>> call_app_windows() = 0;
};

// Opens a reader of the window tree for the calling thread; each of the two
// users (detector, roster watch) opens its own.
using AutomationConnect = std::function<Result<std::shared_ptr<AutomationTree>>()>;

}  // namespace orlavine::platform
