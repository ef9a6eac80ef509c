// The notification-area icon and its menu.
//
// A menu is a list of entries; an item is a shared handle: changing an item's
// text or enabled flag through any handle changes it in the menu that shows
// it. Every operation may be called from any thread and may fail with the
// backend's error.
//
// Backends: linux/ (a StatusNotifierItem with a com.canonical.dbusmenu menu)
// and fake/ (tests).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orlavine::platform {

class TrayMenuItem {
 public:
  enum class Kind { Item, Text, Separator, Submenu };

  TrayMenuItem(Kind kind, std::string id, std::string text, bool enabled,
               std::vector<std::shared_ptr<TrayMenuItem>> children = {})
      : kind_(kind), id_(std::move(id)), text_(std::move(text)), enabled_(enabled), children_(std::move(children)) {}

  Kind kind() const { return kind_; }
  // The program's id ("open", "quit", ...); empty for the entries it never refers to.
  const std::string& id() const { return id_; }
  const std::vector<std::shared_ptr<TrayMenuItem>>& children() const { return children_; }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  bool enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
  }

 private:
  friend class TrayHost;
  const Kind kind_;
  const std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
  bool enabled_;
  const std::vector<std::shared_ptr<TrayMenuItem>> children_;
};

using TrayItemHandle = std::shared_ptr<TrayMenuItem>;

struct TrayMenu {
  std::vector<TrayItemHandle> entries;
};

enum class TrayClick { LeftDown, LeftUp, Right, Middle, Double, Enter, Move, Leave };

struct TrayIconOptions {
  std::string id;
  std::string tooltip;
  TrayMenu menu;
  bool menu_on_left_click = false;
  // Called on the window thread.
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(TrayClick)> on_icon;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;

  virtual Result<TrayItemHandle> create_item(std::string id, std::string text, bool enabled) = 0;
  // A plain text line with an id the backend chooses.
  virtual Result<TrayItemHandle> create_text(std::string text, bool enabled) = 0;
  virtual Result<TrayItemHandle> create_separator() = 0;
  virtual Result<TrayItemHandle> create_submenu(std::string text, bool enabled, std::vector<TrayItemHandle> items) = 0;
  virtual Result<TrayMenu> create_menu(std::vector<TrayItemHandle> entries) = 0;

  virtual Status set_item_text(const TrayItemHandle& item, std::string text) = 0;
  virtual Status set_item_enabled(const TrayItemHandle& item, bool enabled) = 0;

  virtual Status create_icon(TrayIconOptions options) = 0;
  virtual bool has_icon(std::string_view id) = 0;
  virtual Status set_menu(std::string_view icon, TrayMenu menu) = 0;
  virtual Status set_tooltip(std::string_view icon, std::string tooltip) = 0;

  // False when nothing on this desktop shows the icon (no notification area):
  // the program then lets the main window's close end it.
  virtual bool visible() const = 0;

 protected:
  // Backends change an item's fields through these.
  static void store_text(TrayMenuItem& item, std::string text) {
    std::lock_guard lock(item.mutex_);
    item.text_ = std::move(text);
  }
  static void store_enabled(TrayMenuItem& item, bool enabled) {
    std::lock_guard lock(item.mutex_);
    item.enabled_ = enabled;
  }
};

}  // namespace orlavine::platform
