// The settings commands of the web interface: the recording devices and the
// transcription language (kept in the configuration overlay), the interface
// language (a process-wide flag, never stored) and the word corrections
// (corrections.json). All of them are synchronous.
#pragma once

#include <functional>
#include <memory>

#include "config/config.h"
#include "commands/dispatcher.h"
#include "core/error.h"

namespace orlavine::commands {

struct SettingsCommandsContext {
  std::shared_ptr<config::Config> config;
  // Rebuilds the tray menu in the language UI_ENGLISH now holds and puts the
  // tray tooltip back; called by set_ui_language only when the flag changed.
  // An error means the old menu stays; it is only printed. Empty while the
  // program has no tray icon.
  std::function<Status()> rebuild_tray_menu;
};

// Registers set_audio_device, set_ui_language, transcription_language,
// set_transcription_language, get_corrections and update_corrections.
void register_settings_commands(Dispatcher& dispatcher, SettingsCommandsContext context);

}  // namespace orlavine::commands
