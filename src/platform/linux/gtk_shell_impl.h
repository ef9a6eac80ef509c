// What the GTK shell's sources share: the backend's state, its windows and
// the small helpers every toolkit callback uses. Private to this folder.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/loopback_route.h"
#include "platform/linux/private_dirs.h"

namespace orlavine::platform {

// A base folder of the user's (user_base_dir); when the environment names
// none (HOME unset), GLib's, which then takes the password database's home.
// Never a relative path: empty when there is no absolute one, and nothing is
// then kept on disk there.
std::filesystem::path user_folder(UserBase base);
inline constexpr std::string_view NO_CONFIG_FOLDER =
    "nenhuma pasta de configuração do usuário: nem XDG_CONFIG_HOME nem HOME nomeiam uma pasta absoluta";

// Takes ownership of a GLib string; null is empty.
std::string take_string(char* s);
// "scheme://host[:port]" of a URI, or empty when it has none.
std::string uri_origin(const char* uri);
std::string uri_scheme(const char* uri);

// Runs `body` inside a GTK or WebKit callback. An exception unwinding into
// their C frames would end the program: it stops here, as a log line.
template <typename F>
void guarded(std::string_view what, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    logf("shell", "{}: {}", what, e.what());
  } catch (...) {
    logf("shell", "{}: exceção desconhecida", what);
  }
}

// Runs `task` on the window thread.
void post_to_main(std::function<void()> task);

std::filesystem::path exe_path();
// A launch context that gives programs opened for the user the environment
// the program started with. The caller unrefs it.
GAppLaunchContext* user_launch_context();
// Replaces one of the shell's own files outside the data folder (the
// autostart entry, the window state): its folder made or kept private as its
// use allows (keep_dir_private), the file a new one of the user's alone
// (replace_file_privately).
Status write_private_file(const std::filesystem::path& path, const std::string& bytes, FolderUse folder);

// Makes the web engine's data and cache folders the user's alone
// (keep_dir_private), before the engine makes anything in them. False, with a
// line for each, when one of them can't be: the engine must then keep
// nothing on disk, since a folder not the user's would hand it all to
// whoever owns it. The engine's media stack keeps its registry of plugins in
// `media`, a folder of the user's cache that the user's other programs share:
// made 0700 when missing and otherwise left as it is, and what another user
// put at its name is set aside (FolderUse::SharedCache). When it can't be
// used (another user's, or one others could change), with a line, the stack
// is told (kMediaRegistryVariable) to keep its registry in the program's own
// cache folder, or nowhere when `cache` was not kept either (or `media` is
// empty: no cache folder at all).
bool keep_web_folders_private(const std::filesystem::path& data, const std::filesystem::path& cache,
                              const std::filesystem::path& media);
// Where the engine's media stack keeps its registry of plugins unless told
// otherwise: "gstreamer-1.0" in the user's cache folder (user_folder, never a
// relative one); empty when there is none.
std::filesystem::path media_registry_dir();
inline constexpr const char* kMediaFolder = "gstreamer-1.0";
inline constexpr const char* kMediaRegistryVariable = "GST_REGISTRY_1_0";
inline constexpr const char* kNoMediaRegistry = "/dev/null/registry.bin";

struct NativeWindow;

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  ShellConfig config;
  GtkShellOptions options;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  // No GPU: the web views paint on the CPU instead of compositing through a software GL driver.
  bool software_gl = false;
  std::vector<std::unique_ptr<NativeWindow>> windows;

  CommandHandler handler;
  CommandHandler extension;
  std::map<std::string, SchemeHandler> schemes;
  // The same handlers for the media player, which cannot read the schemes.
  LoopbackRoute media_route;
  bool media_route_tried = false;
  WindowEventHandler window_events;
  SecondLaunchHandler second_launch;
  std::function<void()> started_hook;
  std::function<void()> ready;
  std::function<void(const std::string&, const std::string&)> page_loaded;

  bool started = false;
  std::optional<int> exit_code;
  bool restart = false;
  std::string restart_program;  // window thread
  int refused = 0;

  NativeWindow* find(std::string_view label) const;
  void create_context();
  void create_window(const WindowDef& def);
  // Events on their way to the pages: queued by any thread, delivered by one task on the window
  // thread, each page taking all of its events in one script call. An event equal to one still
  // waiting (same window, name and payload) is not queued twice: the one waiting reaches the page
  // after both changes, so a burst of changes announced while the window thread is busy costs the
  // page one announcement, and the last state is never lost.
  struct QueuedEvent {
    std::optional<std::string> label;  // one window, or all of them
    std::string event;
    std::string payload_json;
    bool operator==(const QueuedEvent&) const = default;
  };
  std::mutex events_mutex;
  std::vector<QueuedEvent> queued_events;
  void queue_event(QueuedEvent queued);
  void deliver_queued();
  void deliver(NativeWindow& w, const std::vector<const QueuedEvent*>& events);
  bool request_close(NativeWindow& w);
  std::filesystem::path config_dir() const;
  std::filesystem::path data_dir() const;
  // The audio scheme's base as the pages use it, and the media source their
  // content policy allows: the loopback route's, or the scheme's own when the
  // route cannot listen. Starts the route on first use (window thread).
  std::string audio_base();
  std::string media_source();
};

struct NativeWindow {
  GtkShell::Impl* impl = nullptr;
  WindowDef def;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  Size last_size;
  bool keep_above = false;
  bool closed = false;
  // The last button press in the page, for dragging the window from it.
  guint button = 0;
  int root_x = 0;
  int root_y = 0;
  guint32 time = 0;
  // A press with no pointer motion since: the page's tooltip is of what lay under the pointer
  // before the press, which the press may have replaced.
  bool pressed_since_motion = false;
};

// Toolkit callbacks the window connects, defined with their concern.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                           gpointer data);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer);

#define ORLAVINE_FIND_WINDOW(w, label)  \
  NativeWindow* w = impl_->find(label); \
  if (!w) return Err("window " + std::string(label) + " not found")

}  // namespace orlavine::platform
