// The main window's behaviour: closing hides it, a second launch brings it
// forward.
#pragma once

#include <functional>
#include <string>

#include "platform/shell.h"

namespace orlavine::app {

// The only window-event handler. A close request for "main" is prevented: the
// window state is saved and the window hidden (failures of both are ignored),
// or, given `quit` (no tray shows its quit item), `quit` ends the program.
// Returns whether the default action is prevented.
bool on_window_event(platform::Shell& shell, const std::string& label, const platform::WindowEvent& event,
                     const std::function<void()>& quit = {});

// Shows "main", undoes a minimisation and gives it the focus, in this order;
// each failure is ignored. Window thread.
void show_main_window(platform::Shell& shell);

// Gives "main" its look and geometry and shows it unless `show` is false;
// failures are ignored one by one. Window thread.
void prepare_main_window(platform::Shell& shell, bool show);

}  // namespace orlavine::app
