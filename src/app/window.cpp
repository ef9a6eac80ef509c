#include "app/window.h"

#include <algorithm>

#include "app/texts.h"
#include "tray/tray.h"

namespace orlavine::app {

bool on_window_event(platform::Shell& shell, const std::string& label, const platform::WindowEvent& event,
                     const std::function<void()>& quit) {
  if (event.kind != platform::WindowEventKind::CloseRequested || label != MAIN_WINDOW) return false;
  (void)shell.save_window_state();
  if (quit) {
    quit();
  } else {
    (void)shell.hide(MAIN_WINDOW);
  }
  return true;
}

void show_main_window(platform::Shell& shell) { tray::show_main_window(shell); }

void prepare_main_window(platform::Shell& shell, bool show) {
  const auto labels = shell.window_labels();
  if (std::find(labels.begin(), labels.end(), MAIN_WINDOW) == labels.end()) return;
  // The page draws its own title bar. The translucent backdrop is the window's
  // transparent background: the Linux desktop has no acrylic material to add.
  (void)shell.set_decorations(MAIN_WINDOW, false);
  (void)shell.restore_window_state(MAIN_WINDOW);
  if (show) (void)shell.show(MAIN_WINDOW);
}

}  // namespace orlavine::app
