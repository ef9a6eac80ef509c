// Scripted window trees, capture streams and process tables for the call
// detector and the roster watch. Every script may be changed while a reader
// runs; each read sees one whole script.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_sessions.h"
#include "platform/automation_tree.h"

namespace orlavine::platform::fake {

// One scripted window: its descendants as the roster search sees them (the
// call-button search keeps those with a button id, with the id only), or the
// error its search fails with.
struct FakeWindowScript {
  std::vector<CachedElement> elements;
  std::optional<std::string> failure;
};

class FakeAutomationTree final : public AutomationTree {
 public:
  // Replaces the windows; none for the error the listing fails with.
  void set_windows(std::vector<FakeWindowScript> windows);
  void fail_listing(std::string error);
  Result<std::vector<std::shared_ptr<AutomationWindow>>> call_app_windows() override;
  // How many listings were asked for.
  int listings() const { return listings_.load(); }
  // Listings block from now on until released, like an application that
  // stopped answering.
  void hold_listings();
  void release_listings();

 private:
  mutable std::mutex mutex_;
  std::vector<FakeWindowScript> windows_;
  std::optional<std::string> listing_failure_;
  std::atomic<int> listings_{0};
  std::condition_variable released_;
  bool held_ = false;
};

// A connect function that hands out `tree`, or fails with `error` when given.
AutomationConnect connect_to(std::shared_ptr<FakeAutomationTree> tree);
AutomationConnect failing_connect(std::string error);

class FakeAudioSessions final : public AudioSessions {
 public:
  void set(std::vector<ProcessId> pids);
  void fail(std::string error);
  Result<std::vector<ProcessId>> active_capture_pids() override;

 private:
  std::mutex mutex_;
  std::vector<ProcessId> pids_;
  std::optional<std::string> failure_;
};

class FakeProcessTable final : public ProcessTable {
 public:
  void set(std::map<ProcessId, std::string> names);
  void fail(std::string error);
  Result<std::map<ProcessId, std::string>> snapshot() override;
  int snapshots() const { return snapshots_.load(); }

 private:
  std::mutex mutex_;
  std::map<ProcessId, std::string> names_;
  std::optional<std::string> failure_;
  std::atomic<int> snapshots_{0};
};

// Building blocks for scripts.
CachedElement button(std::string id);
CachedElement text_element(std::string text);
// A roster entry: a menu item with the given name, class and children.
CachedElement menu_item(std::string name, std::vector<CachedElement> children, std::string class_name = "");
CachedElement element_with_class(std::string class_name, std::vector<CachedElement> children = {});
CachedElement unreadable_slot();

}  // namespace orlavine::platform::fake
