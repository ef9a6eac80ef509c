// The process from its first instruction to the running window event loop.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

namespace orlavine::app {

// Registers every command group with a new dispatcher and installs it as the
// shell's command handler. The recording paths take the application's events,
// clock and account token; their audio devices are set before this.
void install_commands(App& app);

// Fills the recording's detection hooks with the desktop's call detector
// (AT-SPI windows, sound-server capture streams), the roster watch and the
// two automatic stops, whose tasks end with the application.
void install_call_detection(App& app);

// Puts the application together on its shell: the audio scheme, the command
// dispatcher, the setup hook (its failure ends the application), the
// window-event handler and the second-launch handler.
void install(App& app);

// Migrates the data folder, loads the configuration, builds the desktop shell
// from the application context and runs its event loop. Returns the event
// loop's exit code. A second launch forwards its command line to the running
// process and returns at once.
int run(const std::vector<std::string>& args);

}  // namespace orlavine::app
