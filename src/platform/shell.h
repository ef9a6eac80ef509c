// The desktop shell: windows by label, events to the pages, the command
// bridge, URI schemes, dialogs, clipboard, opener, autostart, window state,
// single-instance forwarding, exit and restart.
//
// Backends: linux/ (GtkApplication + WebKitGTK) and fake/ (tests). This header
// stays free of toolkit headers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/reply.h"
#include "platform/shell_config.h"

namespace orlavine::platform {

// One command call from a page.
struct CommandCall {
  std::string name;
  Json args;           // always an object
  std::string window;  // label of the calling window
  std::string origin;  // origin of the calling page
};

// The program's dispatcher. Returns false for a name it does not know (the
// shell then rejects the call with "Command {} not found"). A handled call is
// answered through `reply` now, or later after moving it into a task.
using CommandHandler = std::function<bool(const CommandCall& call, Reply& reply)>;

using Header = std::pair<std::string, std::string>;

struct SchemeRequest {
  std::string method;
  std::string uri;
  std::string path;  // without the query
  std::vector<Header> headers;
  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct SchemeResponse {
  int status = 200;
  std::vector<Header> headers;  // sent in this order
  std::string body;             // the whole body ...
  // ... or, when set, the body in pieces: each call gives the next piece; an
  // empty piece ends it.
  std::function<std::string()> body_reader;
};

// An answer of `status` whose body is `text`, as plain UTF-8 text.
SchemeResponse plain_scheme_response(int status, std::string text);

// Runs off the window thread; the response goes back to the web view.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  Position position;  // physical pixels
  Size size;          // physical pixels
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};
Json monitor_json(const std::optional<Monitor>& monitor);

enum class WindowEventKind { CloseRequested, Resized, Moved, Focused, Unfocused };
struct WindowEvent {
  WindowEventKind kind;
  Size size;  // Resized: the new physical size
};
// Returns true to prevent the default action (only meaningful for a close request).
using WindowEventHandler = std::function<bool(const std::string& label, const WindowEvent& event)>;

// A second launch of the program: its arguments (program path first) and its
// working folder.
using SecondLaunchHandler =
    std::function<void(const std::vector<std::string>& args, const std::string& working_dir)>;

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};
enum class MessageKind { Info, Warning, Error };

class Shell {
 public:
  virtual ~Shell() = default;

  // Set up before run().
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;
  virtual void on_second_launch(SecondLaunchHandler handler) = 0;
  // Page-side operations the shell leaves to others (the updater's).
  virtual void set_page_op_extension(CommandHandler handler) = 0;
  // Runs once in the first instance when its event loop starts, before the
  // windows exist (a second launch never runs it).
  virtual void on_started(std::function<void()> handler) = 0;
  // Runs once when the event loop is ready and the windows exist.
  virtual void on_ready(std::function<void()> handler) = 0;
  // Runs the event loop; returns its exit code. A second launch forwards its
  // arguments to the running instance and returns at once.
  virtual int run(const std::vector<std::string>& args) = 0;

  // Runs `task` on the window thread (from any thread).
  virtual void post(std::function<void()> task) = 0;

  // Windows by label, on the window thread (from elsewhere, go through post()).
  // An unknown label fails with "window {} not found".
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  virtual Status minimize(std::string_view label) = 0;
  virtual Status maximize(std::string_view label) = 0;
  virtual Status unmaximize(std::string_view label) = 0;
  virtual Status toggle_maximize(std::string_view label) = 0;
  virtual Result<bool> is_maximized(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  // A close request: goes through the window-event handler like the close button.
  virtual Status close(std::string_view label) = 0;
  virtual Status start_dragging(std::string_view label) = 0;
  virtual Status set_decorations(std::string_view label, bool decorations) = 0;
  virtual Result<Position> outer_position(std::string_view label) = 0;  // physical
  virtual Result<Size> outer_size(std::string_view label) = 0;          // physical
  virtual Status set_position(std::string_view label, Position logical) = 0;
  // The same in physical pixels, the unit outer_position and the monitors use.
  virtual Status set_physical_position(std::string_view label, Position physical) = 0;
  virtual Status set_size(std::string_view label, Size logical) = 0;
  virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::optional<Monitor> monitor_from_point(double x, double y) = 0;

  // Events to the pages: every window, or the one with `label`. Any thread.
  virtual Status emit(const std::string& event, const Json& payload) = 0;
  virtual Status emit_to(std::string_view label, const std::string& event, const Json& payload) = 0;

  // Dialogs. Both return at once; the save dialog answers through `done` on the
  // window thread with the chosen path or none.
  virtual void message_dialog(const std::string& title, const std::string& text, MessageKind kind) = 0;
  virtual void save_dialog(std::string_view parent_label, const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) = 0;

  virtual Status write_clipboard(const std::string& text) = 0;
  virtual Status open_url(const std::string& url) = 0;
  virtual Status open_path(const std::string& path) = 0;

  // Start at login with the single argument "--autostart".
  virtual Result<bool> autostart_enabled() = 0;
  virtual Status set_autostart(bool enabled) = 0;
  // The folder the login entry goes in, as the user would look for it; empty
  // when the session names none.
  virtual std::string autostart_folder() const = 0;

  // Size, position and maximized state of the windows that keep one.
  virtual Status save_window_state() = 0;
  virtual Status restore_window_state(std::string_view label) = 0;

  // The base of the audio scheme's URLs as the pages reach them
  // (base + id + "/" + channel).
  virtual std::string audio_base() const = 0;

  virtual void exit(int code) = 0;
  virtual void restart() = 0;
  // The program a restart starts from now on (an installed update); by
  // default the running one.
  virtual void set_restart_program(std::string program) { (void)program; }
};

}  // namespace orlavine::platform
