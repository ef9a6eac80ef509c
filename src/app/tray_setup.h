// The tray's place in the application: its step of the setup hook, and the
// updater as the page's update banner reaches it.
#pragma once

#include "app/app.h"

namespace orlavine::app {

// Gives the tray's actions what they act on (the recording cores, the shell,
// the updater); the page's relaunch uses them too, with or without an icon.
void wire_tray(App& app);

// Builds the first menu, creates the icon "main" and starts its refresh; does
// nothing when the application has no tray backend. An error ends the setup.
Status start_tray(App& app);

// Whether closing the main window should end the program: nothing on this
// desktop shows the tray, so its quit item is out of reach.
bool close_quits(App& app);

// What closing the main window does then: the tray's quit, so a running
// recording is stopped and handed to the worker before the program ends.
void quit_from_window(App& app);

// What a signal asking the process to end (SIGTERM, SIGINT, SIGHUP) does: the
// tray's quit, so a running recording is stopped and kept first. Later
// signals find the quit under way and are only logged.
void quit_on_signal(App& app, int signal);

// Answers the page's `updater.check` and `updater.downloadAndInstall`, and
// its `process.relaunch`, which stops and keeps a recording first.
void install_page_updater(App& app);

}  // namespace orlavine::app
