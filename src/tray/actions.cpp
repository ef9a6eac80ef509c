#include <fmt/format.h>

#include <algorithm>

#include "config/config.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/system_errors.h"
#include "tray/tray.h"

namespace orlavine::tray {
namespace {

constexpr std::string_view MAIN_WINDOW = "main";
constexpr std::string_view OPEN_SETTINGS_EVENT = "tray:open-settings";

std::string_view pick(const Bilingual& text) { return UI_ENGLISH.load() ? text.en : text.pt; }

bool recording_now(TrayApp& app) { return app.sessions->lock()->current.has_value(); }

void spawn_action(TrayApp& app, std::string name, void (*body)(TrayApp&)) {
  app.spawn(std::move(name), [&app, body](std::stop_token) { body(app); });
}

// The meeting just stopped is transcribed by this process while it still
// holds its live transcription, which the next start could only redo from the
// recordings. Bounded: a logout ends the process soon after all the same, and
// what is left is picked up by the next start.
void await_transcriptions(TrayApp& app) {
  const Clock::time_point limit = app.clock->now() + TRANSCRIPTION_WAIT_AT_QUIT;
  while (!app.sessions->lock()->transcribing.empty()) {
    if (app.clock->now() >= limit) {
      log_line(LOG_AREA, LOG_QUIT_BEFORE_TRANSCRIBED);
      return;
    }
    app.clock->sleep_for({}, TRANSCRIPTION_POLL_AT_QUIT);
  }
}

// What the user typed and the page has not stored yet (a save in flight, one
// that failed on a full disk): the page is asked to save it at once, again
// each second while it waits, since a failed save may succeed on a later try.
void await_unsaved_edits(TrayApp& app) {
  if (!app.unsaved_edits || !app.unsaved_edits()) return;
  const Clock::time_point limit = app.clock->now() + EDITS_WAIT_AT_QUIT;
  Clock::time_point asked{};
  bool first = true;
  while (app.unsaved_edits()) {
    const auto now = app.clock->now();
    if (now >= limit) {
      log_line(LOG_AREA, LOG_QUIT_BEFORE_EDITS_SAVED);
      return;
    }
    if (first || now - asked >= std::chrono::seconds(1)) {
      (void)app.shell->emit_to(MAIN_WINDOW, std::string(SAVE_EDITS_EVENT), nullptr);
      asked = now;
      first = false;
    }
    app.clock->sleep_for({}, EDITS_POLL_AT_QUIT);
  }
}

}  // namespace

std::string mcp_status_text(const mcp::McpStatus& status) {
  if (!status.enabled) return std::string(pick(MCP_DISABLED));
  // Assistants given the address would reach the other program: say so.
  if (status.error && status.port_taken) {
    return fmt::format(fmt::runtime(pick(MCP_PORT_TAKEN)), *status.port_taken, *status.error);
  }
  if (status.error) return fmt::format(fmt::runtime(pick(MCP_ERROR)), *status.error);
  if (status.running) return fmt::format(fmt::runtime(pick(MCP_ACTIVE)), status.url);
  return fmt::format(fmt::runtime(pick(MCP_STARTING)), status.url);
}

void show_main_window(platform::Shell& shell) {
  const auto labels = shell.window_labels();
  if (std::find(labels.begin(), labels.end(), MAIN_WINDOW) == labels.end()) return;
  (void)shell.show(MAIN_WINDOW);
  (void)shell.unminimize(MAIN_WINDOW);
  (void)shell.set_focus(MAIN_WINDOW);
}

void show_message_dialog(TrayApp& app, const std::string& text) {
  app.shell->message_dialog(std::string(DIALOG_TITLE), text, platform::MessageKind::Error);
}

void show_error_dialog(TrayApp& app, const Error& error, std::optional<std::string> sentence) {
  const std::string technical = error.full_text();
  logf(LOG_AREA, fmt::runtime(LOG_ERROR_DIALOG), technical);
  show_message_dialog(app, sentence ? std::move(*sentence) : user_error_text(technical));
}

void on_tray_icon_event(TrayApp& app, platform::TrayClick click) {
  if (click == platform::TrayClick::LeftUp) show_main_window(*app.shell);
}

void on_tray_menu_event(TrayApp& app, std::string_view id) {
  if (id == "open") return show_main_window(*app.shell);
  if (id == "record") return spawn_action(app, "tray-record", tray_toggle_recording);
  if (id == "cancel") return spawn_action(app, "tray-cancel", tray_cancel_recording);
  if (id == "update") {
    app.spawn("tray-update", [&app](std::stop_token stop) { tray_update(app, std::move(stop)); });
    return;
  }
  if (id == "quit") return request_quit(app);
  if (id == "settings") {
    show_main_window(*app.shell);
    (void)app.shell->emit_to(MAIN_WINDOW, std::string(OPEN_SETTINGS_EVENT), nullptr);
    return;
  }
  if (id == "data-dir") {
    if (auto opened = app.shell->open_path(app.data_dir.string()); !opened) {
      show_error_dialog(app, opened.error(),
                        fmt::format(fmt::runtime(pick(DATA_DIR_NOT_OPENED)), app.data_dir.string()));
    }
    return;
  }
  if (id == "mcp-status") {
    std::optional<mcp::McpStatus> copy;
    if (auto status = app.mcp->lock()) copy = **status;  // released before the clipboard
    if (!copy) return show_message_dialog(app, std::string(config::POISONED_LOCK));
    if (auto copied = app.shell->write_clipboard(mcp_status_text(*copy)); !copied) {
      show_error_dialog(app, copied.error(), std::string(pick(STATUS_NOT_COPIED)));
    }
  }
}

void tray_toggle_recording(TrayApp& app) {
  // The session manager decides, not the label the menu shows.
  const Status done = recording_now(app) ? app.stop_recording() : app.start_recording();
  if (!done) show_error_dialog(app, done.error());
  refresh_tray(app);
}

void tell_recording_fault(TrayApp& app, std::string_view channel, const std::string& error) {
  const std::string_view name = pick(channel == "outros" ? CALL_AUDIO_CHANNEL : MICROPHONE_CHANNEL);
  // The log has the write's own failure (the recording's fault line).
  show_message_dialog(app, fmt::format(fmt::runtime(pick(RECORDING_FAULT_TEXT)), name, user_error_text(error)));
  if (app.host) refresh_tray(app);
}

void tray_cancel_recording(TrayApp& app) {
  (void)app.cancel_recording();
  refresh_tray(app);
}

void request_quit(TrayApp& app) { spawn_action(app, "tray-quit", tray_quit); }

void wind_down(TrayApp& app) {
  if (recording_now(app)) {
    if (auto stopped = app.stop_recording(); !stopped) {
      logf(LOG_AREA, fmt::runtime(LOG_STOP_AT_QUIT), stopped.error().full_text());
    } else {
      await_transcriptions(app);
    }
  }
  await_unsaved_edits(app);
  (void)app.shell->save_window_state();
}

void tray_quit(TrayApp& app) {
  wind_down(app);
  app.shell->exit(0);
}

void request_restart(TrayApp& app) {
  spawn_action(app, "relaunch", [](TrayApp& a) {
    wind_down(a);
    a.shell->restart();
  });
}

}  // namespace orlavine::tray
