/*
 * Builds tray menu entries as in-memory objects and holds at most one icon, whose options carry
 * the current menu, tooltip and click handlers. Creation calls first pass a common gate that can
 * run a test's hook or return an error; changes to existing items and to the icon bypass it. The
 * icon, the menu count and the hook are guarded by one mutex, which is released before a hook or
 * click handler runs.
 */
#include "platform/fake/fake_tray.h"

#include <fmt/format.h>

namespace orlavine::platform {

Status FakeTrayHost::creation() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = creation_hook_;
  }
  // Called on a copy with the lock released, so a hook that blocks doesn't hold up other threads
  // using the icon.
  if (hook) hook();
  int left = fail_after_.load();
  // Negative means no limit. With 2, two creations pass (2 to 1, 1 to 0) and the third fails; 0 is
  // not decremented, so later ones fail too.
  if (left < 0) return Ok();
  if (left == 0) return Err(Error("menu item could not be created"));
  fail_after_ = left - 1;
  return Ok();
}

Result<TrayItemHandle> FakeTrayHost::create_item(std::string id, std::string text, bool enabled) {
  TRY(creation());
  return std::make_shared<TrayMenuItem>(TrayMenuItem::Kind::Item, std::move(id), std::move(text), enabled);
}

Result<TrayItemHandle> FakeTrayHost::create_text(std::string text, bool enabled) {
  TRY(creation());
  return std::make_shared<TrayMenuItem>(TrayMenuItem::Kind::Text, "", std::move(text), enabled);
}

Result<TrayItemHandle> FakeTrayHost::create_separator() {
  TRY(creation());
  return std::make_shared<TrayMenuItem>(TrayMenuItem::Kind::Separator, "", "", true);
}

// The children already went through the gate when they were made, so a submenu with two items uses
// three creations.
Result<TrayItemHandle> FakeTrayHost::create_submenu(std::string text, bool enabled, std::vector<TrayItemHandle> items) {
  TRY(creation());
  return std::make_shared<TrayMenuItem>(TrayMenuItem::Kind::Submenu, "", std::move(text), enabled, std::move(items));
}

Result<TrayMenu> FakeTrayHost::create_menu(std::vector<TrayItemHandle> entries) {
  TRY(creation());
  return TrayMenu{std::move(entries)};
}

Status FakeTrayHost::set_item_text(const TrayItemHandle& item, std::string text) {
  store_text(*item, std::move(text));
  return Ok();
}

Status FakeTrayHost::set_item_enabled(const TrayItemHandle& item, bool enabled) {
  store_enabled(*item, enabled);
  return Ok();
}

Status FakeTrayHost::create_icon(TrayIconOptions options) {
  std::lock_guard lock(mutex_);
  icon_ = std::move(options);
  // The menu inside the options counts as the first; a new icon restarts the count.
  menus_set_ = 1;
  return Ok();
}

bool FakeTrayHost::has_icon(std::string_view id) {
  std::lock_guard lock(mutex_);
  return icon_ && icon_->id == id;
}

Status FakeTrayHost::set_menu(std::string_view icon, TrayMenu menu) {
  std::lock_guard lock(mutex_);
  // An unknown id leaves both menu and count as they were.
  if (!icon_ || icon_->id != icon) return Err(Error(fmt::format("tray icon {} not found", icon)));
  icon_->menu = std::move(menu);
  ++menus_set_;
  return Ok();
}

Status FakeTrayHost::set_tooltip(std::string_view icon, std::string tooltip) {
  std::lock_guard lock(mutex_);
  if (!icon_ || icon_->id != icon) return Err(Error(fmt::format("tray icon {} not found", icon)));
  icon_->tooltip = std::move(tooltip);
  return Ok();
}

namespace {
void append_lines(const std::vector<TrayItemHandle>& entries, const std::string& indent,
                  std::vector<std::string>& out) {
  for (const auto& e : entries) {
    if (e->kind() == TrayMenuItem::Kind::Separator) {
      out.push_back(indent + "-");
      continue;
    }
    out.push_back(fmt::format("{}{}|{}|{}", indent, e->id(), e->text(), e->enabled() ? "on" : "off"));
    // A submenu has an empty id, so "More" holding "open" gives "|More|on", then "  open|Open|on".
    append_lines(e->children(), indent + "  ", out);
  }
}
}  // namespace

std::vector<std::string> FakeTrayHost::menu_lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  if (icon_) append_lines(icon_->menu.entries, "", out);
  return out;
}

std::string FakeTrayHost::tooltip() const {
  std::lock_guard lock(mutex_);
  return icon_ ? icon_->tooltip : std::string();
}

int FakeTrayHost::menus_set() const {
  std::lock_guard lock(mutex_);
  return menus_set_;
}

// The id goes to the handler without a lookup in the menu; without an icon nothing happens.
void FakeTrayHost::click_item(std::string_view id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mutex_);
    if (icon_) handler = icon_->on_menu;
  }
  // Runs unlocked because a handler may call back into set_menu, which takes the same
  // non-recursive mutex.
  if (handler) handler(id);
}

void FakeTrayHost::click_icon(TrayClick click) {
  std::function<void(TrayClick)> handler;
  {
    std::lock_guard lock(mutex_);
    if (icon_) handler = icon_->on_icon;
  }
  if (handler) handler(click);
}

}  // namespace orlavine::platform
