// A tray that keeps its icon and menu in memory; tests read them back, click
// items and make chosen operations fail.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>

#include "platform/tray_host.h"

namespace orlavine::platform {

class FakeTrayHost final : public TrayHost {
 public:
  Result<TrayItemHandle> create_item(std::string id, std::string text, bool enabled) override;
  Result<TrayItemHandle> create_text(std::string text, bool enabled) override;
  Result<TrayItemHandle> create_separator() override;
  Result<TrayItemHandle> create_submenu(std::string text, bool enabled, std::vector<TrayItemHandle> items) override;
  Result<TrayMenu> create_menu(std::vector<TrayItemHandle> entries) override;
  Status set_item_text(const TrayItemHandle& item, std::string text) override;
  Status set_item_enabled(const TrayItemHandle& item, bool enabled) override;
  Status create_icon(TrayIconOptions options) override;
  bool has_icon(std::string_view id) override;
  Status set_menu(std::string_view icon, TrayMenu menu) override;
  Status set_tooltip(std::string_view icon, std::string tooltip) override;
  bool visible() const override { return visible_; }

  // --- for tests ---
  // Every creation from now on fails after `n` more succeed.
  void fail_creation_after(int n) { fail_after_ = n; }
  void stop_failing() { fail_after_ = -1; }
  void set_visible(bool visible) { visible_ = visible; }
  // Runs at the start of every item's creation, on the creating thread: a test
  // holds a menu being built there.
  void on_creation(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    creation_hook_ = std::move(hook);
  }
  // The menu shown, one line per entry: "id|text|enabled" ("-" for a separator,
  // submenu children indented by two spaces).
  std::vector<std::string> menu_lines() const;
  std::string tooltip() const;
  int menus_set() const;
  void click_item(std::string_view id);
  void click_icon(TrayClick click);

 private:
  Status creation();
  mutable std::mutex mutex_;
  std::optional<TrayIconOptions> icon_;
  int menus_set_ = 0;
  std::atomic<int> fail_after_{-1};
  bool visible_ = true;
  std::function<void()> creation_hook_;
};

}  // namespace orlavine::platform
