// The notification-area icon: its menu and state, the one-second refresh of
// the recording indicator, the actions of its items and the update item.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/clock.h"
#include "core/error.h"
#include "core/poisonable_mutex.h"
#include "core/task.h"
#include "mcp/status.h"
#include "platform/shell.h"
#include "platform/tray_host.h"
#include "platform/updater.h"
#include "session/session_manager.h"
#include "tray/texts.h"

namespace orlavine::tray {

struct UpdateState {
  enum class Kind { Idle, Checking, UpToDate, Available, Installing, Failed };
  Kind kind = Kind::Idle;
  std::optional<platform::UpdateDescription> offered;  // Available
  std::string installing;                              // Installing: the version text

  static UpdateState idle() { return {}; }
  static UpdateState checking() { return {Kind::Checking, std::nullopt, {}}; }
  static UpdateState up_to_date() { return {Kind::UpToDate, std::nullopt, {}}; }
  static UpdateState available(platform::UpdateDescription update) { return {Kind::Available, std::move(update), {}}; }
  static UpdateState installing_version(std::string version) { return {Kind::Installing, std::nullopt, std::move(version)}; }
  static UpdateState failed() { return {Kind::Failed, std::nullopt, {}}; }
};

// The record item and the update item of the menu built last.
using MenuItems = std::pair<platform::TrayItemHandle, platform::TrayItemHandle>;

// Three members, each behind its own lock; no two are ever held at once, and
// none while its holder waits for the tray backend.
struct TrayState {
  PoisonableMutex<UpdateState> update_state;
  PoisonableMutex<std::optional<MenuItems>> menu_items;
  PoisonableMutex<bool> recording{false};
};

// What the tray reaches of the application.
struct TrayApp {
  platform::Shell* shell = nullptr;
  platform::TrayHost* host = nullptr;
  std::shared_ptr<session::SharedSessionManager> sessions;
  std::shared_ptr<mcp::McpStatusCell> mcp;
  Clock* clock = nullptr;
  std::string version;             // the application's semantic version
  std::filesystem::path data_dir;  // opened by the data-folder item
  // The recording cores; their errors are texts for the dialog.
  std::function<Status()> start_recording;
  std::function<Status()> stop_recording;
  std::function<bool()> cancel_recording;
  // Whether a window holds edits it has not stored yet (it says so itself).
  std::function<bool()> unsaved_edits;
  platform::UpdaterFactory make_updater;
  // Starts a detached task (the application stops and joins it at exit).
  std::function<void(std::string name, std::function<void(std::stop_token)> body)> spawn;
  TrayState state;
};

// --- menu and state ---
std::string update_item_label(const UpdateState& state);
Result<platform::TrayMenu> build_tray_menu(TrayApp& app, bool recording);
void set_update_state(TrayApp& app, UpdateState state);

// --- refresh ---
// "MM:SS" under an hour, else "H:MM:SS" (hours unbounded).
std::string elapsed_text(double seconds);
void refresh_tray(TrayApp& app);
// Refreshes once a second on a fixed schedule, the first tick at once.
Task spawn_tray_refresh(TrayApp& app);
// Builds the first menu, creates the icon "main" and starts the refresh.
Result<Task> create_tray(TrayApp& app);
// The menu again in the current language (after the interface language
// changed) and the plain tooltip; an error leaves the old menu.
Status rebuild_tray_menu(TrayApp& app);

// --- actions ---
std::string mcp_status_text(const mcp::McpStatus& status);
void show_main_window(platform::Shell& shell);
void on_tray_icon_event(TrayApp& app, platform::TrayClick click);
void on_tray_menu_event(TrayApp& app, std::string_view id);
void show_message_dialog(TrayApp& app, const std::string& text);
// The dialog of a failed action: `sentence`, else the failure's sentence in
// the user's language when it is a known system error (user_error_text), else
// its text; the whole text is logged.
void show_error_dialog(TrayApp& app, const Error& error, std::optional<std::string> sentence = std::nullopt);
void tray_toggle_recording(TrayApp& app);
void tray_cancel_recording(TrayApp& app);
// The dialog telling that the recording stopped because `channel` ("voce" or
// "outros") could no longer be written, then the tray's refresh.
void tell_recording_fault(TrayApp& app, std::string_view channel, const std::string& error);
// How long an end of the process waits for the meeting it stopped to be
// transcribed, and how often it looks.
inline constexpr Clock::duration TRANSCRIPTION_WAIT_AT_QUIT = std::chrono::seconds(20);
inline constexpr Clock::duration TRANSCRIPTION_POLL_AT_QUIT = std::chrono::milliseconds(100);
// How long an end of the process waits for the windows' edits to be stored,
// and how often it looks; the windows are asked to save them at once
// ("app:save-edits"), and a save that fails is tried again meanwhile.
inline constexpr Clock::duration EDITS_WAIT_AT_QUIT = std::chrono::seconds(8);
inline constexpr Clock::duration EDITS_POLL_AT_QUIT = std::chrono::milliseconds(100);
inline constexpr std::string_view SAVE_EDITS_EVENT = "app:save-edits";

// What every end of this process does first: stops a running recording as
// the record item's stop does (kept and queued for transcription; a failure
// is logged, "[tray] parar gravação ao sair: {}"), waits up to
// TRANSCRIPTION_WAIT_AT_QUIT for the transcriptions under way, asks the
// windows to store their unsaved edits and waits up to EDITS_WAIT_AT_QUIT for
// them, and saves the window state.
void wind_down(TrayApp& app);
// wind_down, then ends the program.
void tray_quit(TrayApp& app);
// tray_quit as a task of its own, off the window thread (the stop waits for
// the capture); the quit item and a main-window close without a tray use it.
void request_quit(TrayApp& app);
// As a task of its own: wind_down, then the program starts again (the page's
// relaunch after it installed an update).
void request_restart(TrayApp& app);

// --- updates ---
void tray_update(TrayApp& app, std::stop_token stop = {});

}  // namespace orlavine::tray
