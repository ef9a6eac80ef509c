#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "core/i18n.h"
#include "core/log.h"
#include "tray/tray.h"

namespace orlavine::tray {
namespace {

std::string_view pick(const Bilingual& text) { return UI_ENGLISH.load() ? text.en : text.pt; }

double wall_seconds(const Clock& clock) {
  const double now = std::chrono::duration<double>(clock.wall_now().time_since_epoch()).count();
  return now > 0 ? now : 0.0;
}

// Puts a new menu for `recording` on the icon; false when it could not be built.
bool show_menu_for(TrayApp& app, bool recording) {
  auto menu = build_tray_menu(app, recording);
  if (!menu) {
    logf(LOG_AREA, fmt::runtime(LOG_MENU), menu.error().full_text());
    return false;
  }
  (void)app.host->set_menu(MAIN_ICON, std::move(*menu));
  return true;
}

}  // namespace

std::string elapsed_text(double seconds) {
  const auto whole = (std::isfinite(seconds) && seconds > 0) ? static_cast<std::uint64_t>(seconds) : 0;
  const auto hours = whole / 3600, minutes = (whole / 60) % 60, secs = whole % 60;
  if (whole > 3599) return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
  return fmt::format("{:02}:{:02}", minutes, secs);
}

void refresh_tray(TrayApp& app) {
  if (!app.host->has_icon(MAIN_ICON)) return;
  // One refresh at a time, from reading the session to the menu it puts up:
  // a tick that read a recording must not put its menu over the one a later
  // refresh made for the stop.
  auto held = app.state.recording.lock_even_if_poisoned();
  std::optional<double> started_at;
  {
    auto manager = app.sessions->lock();
    if (manager->current) started_at = manager->current->started_at;
  }
  const bool recording = started_at.has_value();
  if (*held != recording) {
    // A menu that could not be built leaves the old flag, so the next tick
    // tries again instead of keeping the stale menu until the next change.
    if (show_menu_for(app, recording)) *held = recording;
    if (!recording) (void)app.host->set_tooltip(MAIN_ICON, std::string(ICON_TOOLTIP));
  }
  if (!recording) return;
  const std::string text = elapsed_text(wall_seconds(*app.clock) - *started_at);
  (void)app.host->set_tooltip(MAIN_ICON, fmt::format(fmt::runtime(pick(RECORDING_TOOLTIP)), text));
  std::optional<MenuItems> items = *app.state.menu_items.lock_even_if_poisoned();
  if (items) (void)app.host->set_item_text(items->first, fmt::format(fmt::runtime(pick(STOP_WITH_TIME)), text));
}

Task spawn_tray_refresh(TrayApp& app) {
  return Task("tray-refresh", [&app](std::stop_token stop) {
    auto next = app.clock->now();
    // Missed ticks run back to back until the schedule has caught up.
    while (app.clock->sleep_until(stop, next)) {
      refresh_tray(app);
      next += std::chrono::seconds(1);
    }
  });
}

Result<Task> create_tray(TrayApp& app) {
  auto menu = TRY(build_tray_menu(app, false));
  platform::TrayIconOptions options;
  options.id = std::string(MAIN_ICON);
  options.tooltip = std::string(ICON_TOOLTIP);
  options.menu = std::move(menu);
  options.menu_on_left_click = false;
  options.on_menu = [&app](std::string_view id) { on_tray_menu_event(app, id); };
  options.on_icon = [&app](platform::TrayClick click) { on_tray_icon_event(app, click); };
  TRY(app.host->create_icon(std::move(options)));
  return spawn_tray_refresh(app);
}

Status rebuild_tray_menu(TrayApp& app) {
  if (!app.host->has_icon(MAIN_ICON)) return Ok();
  // Held while the menu goes up, so a refresh for a new state waits for it.
  auto held = app.state.recording.lock_even_if_poisoned();
  const bool recording = *held;
  auto menu = TRY(build_tray_menu(app, recording));
  (void)app.host->set_menu(MAIN_ICON, std::move(menu));
  (void)app.host->set_tooltip(MAIN_ICON, std::string(ICON_TOOLTIP));
  return Ok();
}

}  // namespace orlavine::tray
