// What a shell backend is built from: the windows it creates, the app origin
// it serves and the grant it checks page-side operations against. The program
// fills it from its application context.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlavine::platform {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct WindowDef {
  std::string label;
  std::optional<std::string> title;  // none: the shell's default
  Size size;                         // logical pixels
  std::optional<Size> min_size;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = false;
  bool focus = false;  // focused when created
  bool focusable = true;
  bool decorations = true;  // the native frame
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool shadow = true;
  bool keeps_state = false;  // size, position and maximized state saved and restored
};

// Groups of page-side shell operations a page may be allowed to use.
enum class ShellGroup {
  Application,  // name, identifier, version
  Dialogs,      // message and save dialogs
  Events,       // emit, emit to one target, listen
  Process,      // restart
  Updater,      // check, download and install
  Webviews,
  Windows,    // every query and change of a window, dragging, monitors
  Clipboard,  // the rest are not granted to pages: they reach these
  Opener,     // functions through the program's own commands
  Autostart,
  WindowState,
};

// Which windows may use which shell operations. Pages of any origin other
// than the app's own get nothing.
struct Grant {
  std::vector<std::string> windows;
  std::vector<ShellGroup> allowed;
  bool allows(std::string_view window_label, bool app_origin, ShellGroup group) const;
};

struct ShellConfig {
  std::string identifier;  // also the GApplication id
  std::string product_name;
  std::string version;
  std::vector<WindowDef> windows;
  Grant grant;
  std::string entry_path = "/index.html";
  // The service origin the program talks to (API_BASE); the pages name its host to the user.
  std::string service_origin;
  const WindowDef* window(std::string_view label) const;
};

}  // namespace orlavine::platform
