/*
 * Lets a test script what the readers of windows, capture streams and processes get, and change it
 * from another thread. Each fake guards its script with its own mutex and hands out copies, so a
 * later change does not alter a result already returned. Scripting a failure keeps the earlier
 * data and lasts until the next set call, which replaces the data and clears the failure.
 */
#include "platform/fake/fake_detect.h"

#include <utility>

namespace orlavine::platform::fake {
namespace {

class FakeWindow final : public AutomationWindow {
 public:
  explicit FakeWindow(FakeWindowScript script) : script_(std::move(script)) {}

  Result<std::vector<CachedElement>> find_all_cached(ElementQuery query) override {
    if (script_.failure) return Err(*script_.failure);
    if (query == ElementQuery::Roster) return script_.elements;
    std::vector<CachedElement> found;
    for (const CachedElement& e : script_.elements) {
      // A slot that cannot be read has no id to filter by; it is passed on so that the reader can
      // tell the result is incomplete.
      if (e.unreadable) {
        found.push_back(e);
      } else if (e.automation_id && (*e.automation_id == "hangup-button" || *e.automation_id == "resume-button")) {
        // The other properties stay none even where the script has them, because this search asks
        // for the id alone.
        CachedElement only_id;
        only_id.automation_id = e.automation_id;
        found.push_back(std::move(only_id));
      }
    }
    return found;
  }

 private:
  FakeWindowScript script_;
};

}  // namespace

void FakeAutomationTree::set_windows(std::vector<FakeWindowScript> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
  listing_failure_.reset();
}

void FakeAutomationTree::fail_listing(std::string error) {
  std::lock_guard lock(mutex_);
  listing_failure_ = std::move(error);
}

void FakeAutomationTree::hold_listings() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeAutomationTree::release_listings() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

Result<std::vector<std::shared_ptr<AutomationWindow>>> FakeAutomationTree::call_app_windows() {
  // Counted before the wait, so a test can see that a reader has reached a held listing.
  ++listings_;
  std::unique_lock lock(mutex_);
  // Waiting gives up the mutex, so scripts can still be changed meanwhile; the listing returns the
  // script in force once it is released.
  released_.wait(lock, [this] { return !held_; });
  if (listing_failure_) return Err(*listing_failure_);
  std::vector<std::shared_ptr<AutomationWindow>> out;
  for (const auto& w : windows_) out.push_back(std::make_shared<FakeWindow>(w));
  return out;
}

// Every connection shares the one tree, so a script change reaches all its readers.
AutomationConnect connect_to(std::shared_ptr<FakeAutomationTree> tree) {
  return [tree]() -> Result<std::shared_ptr<AutomationTree>> { return std::shared_ptr<AutomationTree>(tree); };
}

AutomationConnect failing_connect(std::string error) {
  return [error]() -> Result<std::shared_ptr<AutomationTree>> { return Err(error); };
}

void FakeAudioSessions::set(std::vector<ProcessId> pids) {
  std::lock_guard lock(mutex_);
  pids_ = std::move(pids);
  failure_.reset();
}

void FakeAudioSessions::fail(std::string error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

Result<std::vector<ProcessId>> FakeAudioSessions::active_capture_pids() {
  std::lock_guard lock(mutex_);
  if (failure_) return Err(*failure_);
  return pids_;
}

void FakeProcessTable::set(std::map<ProcessId, std::string> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
  failure_.reset();
}

void FakeProcessTable::fail(std::string error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

Result<std::map<ProcessId, std::string>> FakeProcessTable::snapshot() {
  // Raised before the failure check, so failed snapshots count too.
  ++snapshots_;
  std::lock_guard lock(mutex_);
  if (failure_) return Err(*failure_);
  return names_;
}

CachedElement button(std::string id) {
  CachedElement e;
  e.automation_id = std::move(id);
  e.control_type = ControlType::Other;
  // Empty rather than none: the property was read and holds nothing. The same goes for the empty
  // child list below.
  e.class_name = "";
  e.name = "";
  e.children = std::vector<CachedElement>{};
  return e;
}

CachedElement text_element(std::string text) {
  CachedElement e;
  e.automation_id = "";
  e.control_type = ControlType::Text;
  e.class_name = "";
  e.name = std::move(text);
  e.children = std::vector<CachedElement>{};
  return e;
}

CachedElement menu_item(std::string name, std::vector<CachedElement> children, std::string class_name) {
  CachedElement e;
  e.automation_id = "";
  e.control_type = ControlType::MenuItem;
  e.class_name = std::move(class_name);
  e.name = std::move(name);
  e.children = std::move(children);
  return e;
}

CachedElement element_with_class(std::string class_name, std::vector<CachedElement> children) {
  CachedElement e;
  e.automation_id = "";
  e.control_type = ControlType::Other;
  e.class_name = std::move(class_name);
  e.name = "";
  e.children = std::move(children);
  return e;
}

CachedElement unreadable_slot() {
  CachedElement e;
  e.unreadable = true;
  return e;
}

}  // namespace orlavine::platform::fake
