// The tray on the Linux desktop: a StatusNotifierItem with a
// com.canonical.dbusmenu menu on the session bus, registered with the
// org.kde.StatusNotifierWatcher. Without a watcher the icon shows nowhere;
// visible() then answers false.
#pragma once

#include <memory>

#include "platform/tray_host.h"

namespace orlavine::platform {

class SniTrayHost final : public TrayHost {
 public:
  SniTrayHost();
  ~SniTrayHost() override;

  Result<TrayItemHandle> create_item(std::string id, std::string text, bool enabled) override;
  Result<TrayItemHandle> create_text(std::string text, bool enabled) override;
  Result<TrayItemHandle> create_separator() override;
  Result<TrayItemHandle> create_submenu(std::string text, bool enabled, std::vector<TrayItemHandle> items) override;
  Result<TrayMenu> create_menu(std::vector<TrayItemHandle> entries) override;
  Status set_item_text(const TrayItemHandle& item, std::string text) override;
  Status set_item_enabled(const TrayItemHandle& item, bool enabled) override;
  // Call on the window thread: the bus's calls are answered there.
  Status create_icon(TrayIconOptions options) override;
  bool has_icon(std::string_view id) override;
  Status set_menu(std::string_view icon, TrayMenu menu) override;
  Status set_tooltip(std::string_view icon, std::string tooltip) override;
  bool visible() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlavine::platform
