/*
 * Builds the tray menu from the recording flag and the stored update state, and keeps the update
 * item current between builds. Each build leaves the handles of the record and update items in
 * `menu_items`; set_update_state and the refresh relabel those items in place through them. The
 * item ids given here are the strings on_tray_menu_event compares, so both sides must change
 * together.
 */
#include <fmt/format.h>

#include "core/i18n.h"
#include "tray/tray.h"

namespace orlavine::tray {
namespace {

std::string_view pick(const Bilingual& text) { return UI_ENGLISH.load() ? text.en : text.pt; }

// tray_update also returns at once in these two states, so a click that still arrives starts no
// second run.
bool update_item_enabled(const UpdateState& state) {
  return state.kind != UpdateState::Kind::Checking && state.kind != UpdateState::Kind::Installing;
}

}  // namespace

std::string update_item_label(const UpdateState& state) {
  using Kind = UpdateState::Kind;
  switch (state.kind) {
    case Kind::Idle:
      return std::string(pick(UPDATE_IDLE));
    case Kind::Checking:
      return std::string(pick(UPDATE_CHECKING));
    case Kind::UpToDate:
      return std::string(pick(UPDATE_UP_TO_DATE));
    case Kind::Available:
      // An offered version "1.4.0" gives "Install v1.4.0"; without a description the label ends at
      // "v".
      return fmt::format(fmt::runtime(pick(UPDATE_AVAILABLE)), state.offered ? state.offered->version : "");
    case Kind::Installing:
      return fmt::format(fmt::runtime(pick(UPDATE_INSTALLING)), state.installing);
    case Kind::Failed:
      return std::string(pick(UPDATE_FAILED));
  }
  return {};
}

// Any failed host call returns early, before `menu_items` is replaced, so the handles of the
// previous menu stay in use.
Result<platform::TrayMenu> build_tray_menu(TrayApp& app, bool recording) {
  std::string update_label;
  bool update_enabled = true;
  {
    // A broken lock still holds a state to show.
    auto state = app.state.update_state.lock_even_if_poisoned();
    update_label = update_item_label(*state);
    update_enabled = update_item_enabled(*state);
  }
  platform::TrayHost& host = *app.host;
  auto open = TRY(host.create_item("open", std::string(pick(OPEN_TEXT)), true));
  auto record = TRY(host.create_item("record", std::string(pick(recording ? STOP_TEXT : START_TEXT)), true));
  auto cancel = TRY(host.create_item("cancel", std::string(pick(CANCEL_TEXT)), true));
  auto settings = TRY(host.create_item("settings", std::string(pick(SETTINGS_TEXT)), true));
  auto version = TRY(host.create_text(fmt::format(fmt::runtime(VERSION_TEXT), app.version), false));
  auto update = TRY(host.create_item("update", update_label, update_enabled));
  auto data_dir = TRY(host.create_item("data-dir", std::string(pick(DATA_DIR_TEXT)), true));
  auto mcp_status = TRY(host.create_item("mcp-status", std::string(pick(MCP_STATUS_TEXT)), true));
  auto diagnostics = TRY(host.create_submenu(std::string(pick(DIAGNOSTICS_TEXT)), true, {data_dir, mcp_status}));
  auto quit = TRY(host.create_item("quit", std::string(pick(QUIT_TEXT)), true));
  platform::TrayItemHandle separators[4];
  for (auto& s : separators) s = TRY(host.create_separator());

  std::vector<platform::TrayItemHandle> entries{open, record};
  // The cancel item is created on every build but gets a place only while recording.
  if (recording) entries.push_back(cancel);
  entries.insert(entries.end(), {separators[0], settings, separators[1], version, update, separators[2], diagnostics,
                                 separators[3], quit});
  auto menu = TRY(host.create_menu(std::move(entries)));
  *app.state.menu_items.lock_even_if_poisoned() = MenuItems{record, update};
  return menu;
}

// Label and enabled flag are taken first because `state` is moved into the store.
void set_update_state(TrayApp& app, UpdateState state) {
  const std::string label = update_item_label(state);
  const bool enabled = update_item_enabled(state);
  *app.state.update_state.lock_even_if_poisoned() = std::move(state);
  std::optional<MenuItems> items = *app.state.menu_items.lock_even_if_poisoned();
  // Before the first build there are no handles; the stored state is enough, since build_tray_menu
  // reads it.
  if (!items) return;
  (void)app.host->set_item_text(items->second, label);
  (void)app.host->set_item_enabled(items->second, enabled);
}

}  // namespace orlavine::tray
