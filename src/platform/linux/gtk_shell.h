// The Linux shell: GtkApplication + WebKitGTK 4.1. Only this folder includes
// GTK or WebKit; this header does not.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace orlavine::platform {

// One file of the app's origin.
struct AppFile {
  std::string mime;
  std::string bytes;
};
using AppFileLookup = std::function<std::optional<AppFile>(std::string_view key)>;

struct GtkShellOptions {
  AppFileLookup app_files;
  // Where the web views keep local storage and caches, and where the window
  // state file lives. Empty: the XDG data and config folders under the identifier.
  std::filesystem::path data_dir;
  std::filesystem::path config_dir;
};

// Whether GL in this process can only be a software driver: no GPU render
// node under `dri_dir` that it may open, or `libgl_always_software` (the
// value of LIBGL_ALWAYS_SOFTWARE, null when unset) asks for software.
bool software_gl_only(const std::filesystem::path& dri_dir, const char* libgl_always_software);

// The GLIBC_TUNABLES value that keeps `current` (null when unset) and has
// glibc give freed heap back to the system at once, unless `current` already
// sets that threshold.
std::string with_heap_trim(const char* current);

// The web engine's helper processes inherit this process's environment: has
// their glibc give freed heap back (about 15 MB of the web process at idle).
// Programs opened for the user get the environment as it was. It changes the
// environment, so it must run before any other thread starts.
void prepare_web_process_environment();

// For a start that ends before any window of the program exists: shows
// `text` in a message dialog of its own and returns once the user has closed
// it. False, at once, when no display can be opened.
bool show_start_failure_dialog(const std::string& title, const std::string& text);

// The app's own origin: every page the windows may show is under it.
inline constexpr std::string_view kAppScheme = "orlavine";
inline constexpr std::string_view kAppOrigin = "orlavine://localhost";
inline constexpr std::string_view kAudioScheme = "orlavine-audio";

// Hands the command line to the instance with this application id on the
// session bus, as a second launch does, and gives its exit code; none when no
// instance there can take it (this process would be the first on its bus).
std::optional<int> forward_to_running_instance(const std::string& identifier, const std::vector<std::string>& args);

class GtkShell final : public Shell {
 public:
  GtkShell(ShellConfig config, GtkShellOptions options);
  ~GtkShell() override;

  void set_command_handler(CommandHandler handler) override;
  void set_page_op_extension(CommandHandler handler) override;
  void register_scheme(const std::string& scheme, SchemeHandler handler) override;
  void on_window_event(WindowEventHandler handler) override;
  void on_second_launch(SecondLaunchHandler handler) override;
  void on_started(std::function<void()> handler) override;
  void on_ready(std::function<void()> handler) override;
  int run(const std::vector<std::string>& args) override;
  void post(std::function<void()> task) override;

  std::vector<std::string> window_labels() const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status minimize(std::string_view label) override;
  Status maximize(std::string_view label) override;
  Status unmaximize(std::string_view label) override;
  Status toggle_maximize(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Status close(std::string_view label) override;
  Status start_dragging(std::string_view label) override;
  Status set_decorations(std::string_view label, bool decorations) override;
  Result<Position> outer_position(std::string_view label) override;
  Result<Size> outer_size(std::string_view label) override;
  Status set_position(std::string_view label, Position logical) override;
  Status set_physical_position(std::string_view label, Position physical) override;
  Status set_size(std::string_view label, Size logical) override;
  Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Monitor> monitor_from_point(double x, double y) override;

  Status emit(const std::string& event, const Json& payload) override;
  Status emit_to(std::string_view label, const std::string& event, const Json& payload) override;

  void message_dialog(const std::string& title, const std::string& text, MessageKind kind) override;
  void save_dialog(std::string_view parent_label, const SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) override;
  Status write_clipboard(const std::string& text) override;
  Status open_url(const std::string& url) override;
  Status open_path(const std::string& path) override;
  Result<bool> autostart_enabled() override;
  Status set_autostart(bool enabled) override;
  std::string autostart_folder() const override;
  Status save_window_state() override;
  Status restore_window_state(std::string_view label) override;
  std::string audio_base() const override;
  void exit(int code) override;
  void restart() override;
  void set_restart_program(std::string program) override;

  // --- for the desktop integration test (window thread only) ---
  struct WindowInfo {
    std::string label;
    std::string title;
    Size size;  // logical
    bool visible = false;
    bool decorated = false;
    bool resizable = false;
    bool keep_above = false;  // as asked of the window manager
    bool skip_taskbar = false;
    bool rgba_visual = false;  // transparent background possible
    std::string uri;
  };
  std::vector<WindowInfo> window_info() const;
  // Called when a window's page finished loading.
  void on_page_loaded(std::function<void(const std::string& label, const std::string& uri)> handler);
  // Runs `body` as an async function in the window's page; its value as JSON text. A named
  // world runs it apart from the page's own scripts (and outside the page's content policy).
  void call_page_function(std::string_view label, const std::string& body,
                          std::function<void(Result<std::string>)> done, std::string_view world = {});
  // Takes a picture of the page, writes it as PNG and reports its number of distinct colours.
  void snapshot(std::string_view label, const std::filesystem::path& png, std::function<void(Result<int>)> done);
  int refused_navigations() const;

  // The backend's state; public only so the toolkit callbacks in the source can name it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlavine::platform
