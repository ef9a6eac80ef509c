// GtkApplication + WebKitGTK 4.1 backend of the shell: the windows, their
// operations and events, and the run loop.
#include "platform/linux/gtk_shell.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/bridge_script.h"
#include "platform/linux/gtk_shell_impl.h"
#include "platform/page_ops.h"

namespace orlavine::platform {

// Runs the shell's windows on GTK. run() starts the application, whose command-line signal on the
// first launch builds the web context and the configured windows, and on a later launch hands the
// arguments to the second-launch handler. The signals of a window and its view carry a
// NativeWindow pointer, through which the callbacks reach the shared Impl and its registered
// handlers. The public operations look windows up by label, and a closed window stays in the list
// but is no longer found. Work from other threads goes through post_to_main; exit and restart note
// their request there and quit the loop, and run() then acts on it.
std::filesystem::path user_folder(UserBase base) {
  std::filesystem::path dir = user_base_dir(base);
  if (!dir.empty()) return dir;
  const char* glib = base == UserBase::Data     ? g_get_user_data_dir()
                     : base == UserBase::Config ? g_get_user_config_dir()
                                                : g_get_user_cache_dir();
  // A relative answer from GLib is refused, so this fallback cannot end up depending on the
  // working directory. Callers see an empty path when no folder is known.
  if (glib != nullptr && std::filesystem::path(glib).is_absolute()) return glib;
  return {};
}

// Takes ownership of a GLib-allocated string: the copy is made first, then the original is freed.
// Null gives an empty string, and g_free accepts null.
std::string take_string(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// "scheme://host[:port]" of a URI, or empty when it has none.
std::string uri_origin(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin;
  const char* host = g_uri_get_host(parsed);
  // A URI without an authority, such as about:blank, has no host and leaves the origin empty.
  if (host && *host) {
    origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

// The parsed scheme is a new string that take_string frees. A null URI, or one without a scheme,
// arrives there as null and comes back empty.
std::string uri_scheme(const char* uri) { return take_string(uri ? g_uri_parse_scheme(uri) : nullptr); }

// On the window thread the task runs at once; from any other thread it is
// queued on the default context. (g_main_context_invoke would, while no thread
// owns that context yet, take it and run the task on the calling thread, and
// g_application_run started in that moment fails to acquire it.)
void post_to_main(std::function<void()> task) {
  // Null stands for the default context. Before the run loop starts no thread owns it, so even a
  // call from the main thread is queued then and runs once the loop is up.
  if (g_main_context_is_owner(nullptr)) {
    guarded("tarefa da janela", task);
    return;
  }
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority than ordinary events; this lifts the task to the
  // default one, so a busy loop does not hold it back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The task moves to the heap because it has to outlive this call. The source owns it, and the
  // last callback deletes it when the source goes away, whether or not it ran.
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        guarded("tarefa da janela", *static_cast<std::function<void()>*>(data));
        // Makes the source one-shot; without it the task would run again on each turn of the loop.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  // The context took its own reference on attach, so this one can go.
  g_source_unref(source);
}

namespace {

// GDK gives geometry in application pixels, and Monitor holds physical ones. A 1920x1080 monitor
// at x = 1920 with scale 2 becomes 3840x2160 at x = 3840.
Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  const int s = gdk_monitor_get_scale_factor(m);
  Monitor out;
  // The model may be null, and the name then keeps its default.
  if (const char* model = gdk_monitor_get_model(m)) out.name = model;
  out.position = {g.x * s, g.y * s};
  out.size = {g.width * s, g.height * s};
  out.scale_factor = s;
  return out;
}

}  // namespace

// Reads the link to the running binary. The error_code overload does not throw on an unreadable
// link; the bare program name is returned instead.
std::filesystem::path exe_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("orlavine") : p;
}


// The result points into a unique_ptr, so it stays valid when the list grows. Closed windows are
// skipped because their widgets may already be destroyed.
NativeWindow* GtkShell::Impl::find(std::string_view label) const {
  for (const auto& w : windows) {
    if (w->def.label == label && !w->closed) return w.get();
  }
  return nullptr;
}

// A folder given in the options is used as it is, without the identifier appended. An unknown base
// stays empty, since joining the identifier to it would yield a relative path.
std::filesystem::path GtkShell::Impl::config_dir() const {
  if (!options.config_dir.empty()) return options.config_dir;
  const std::filesystem::path base = user_folder(UserBase::Config);
  return base.empty() ? base : base / config.identifier;
}

// Follows the same rule as config_dir, with the data folder as its base.
std::filesystem::path GtkShell::Impl::data_dir() const {
  if (!options.data_dir.empty()) return options.data_dir;
  const std::filesystem::path base = user_folder(UserBase::Data);
  return base.empty() ? base : base / config.identifier;
}

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // WebKit also sends the finished event after a failed load, so the handler hears of those too.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* w = static_cast<NativeWindow*>(data);
  if (!w->impl->page_loaded) return;
  guarded("página carregada", [&] {
    w->impl->page_loaded(w->def.label, webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "");
  });
}

// Keeps what gtk_window_begin_move_drag needs later, when the page asks start_dragging to move the
// window. Returning FALSE lets the web view handle the press as well.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->button = event->button;
  w->root_x = static_cast<int>(event->x_root);
  w->root_y = static_cast<int>(event->y_root);
  w->time = event->time;
  w->pressed_since_motion = true;
  return FALSE;
}

// Movement ends the tooltip block that a press began.
gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer data) {
  static_cast<NativeWindow*>(data)->pressed_since_motion = false;
  return FALSE;
}

// The web view learns its tooltip from the page a moment after the motion that brought the pointer
// there; a click in that moment (the settings gear) opens a page over the element, and the old
// tooltip would show late and stay, the pointer no longer moving. Until the pointer moves again,
// no tooltip shows.
gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean keyboard, GtkTooltip*, gpointer data) {
  // Returning FALSE alone would let the view's own handler run and show the tooltip; stopping the
  // emission keeps it from being reached. Tooltips asked for by keyboard pass through.
  if (!keyboard && static_cast<NativeWindow*>(data)->pressed_since_motion) g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

// --- window events ---

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  // Starts as false, so the window stays open unless request_close agrees to the close. FALSE
  // returned to GTK means that it goes on to destroy the window, TRUE that it keeps it.
  bool close = false;
  guarded("fechar janela", [&] { close = w->impl->request_close(*w); });
  return close ? FALSE : TRUE;
}

// Reports physical pixels: 800x600 at scale 2 goes out as 1600x1200. Configure events also come
// for plain moves, so the comparison with last_size drops those that leave the size unchanged.
void report_size(GtkWidget* widget, NativeWindow* w) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const int scale = gtk_widget_get_scale_factor(widget);
  const Size size{width * scale, height * scale};
  if (size != w->last_size) {
    // Stored before the handlers run, so a further configure event for the same size finds nothing
    // new to report.
    w->last_size = size;
    if (w->impl->window_events) w->impl->window_events(w->def.label, WindowEvent{WindowEventKind::Resized, size});
    (void)w->impl->self->emit_to(w->def.label, std::string(kResizedEvent),
                                 Json{{"width", size.width}, {"height", size.height}});
  }
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  guarded("janela redimensionada", [&] { report_size(widget, static_cast<NativeWindow*>(data)); });
  return FALSE;
}

// Serves both focus-in and focus-out; the event's own flag tells them apart. The native handler is
// told first, then the page. FALSE leaves GTK's own focus handling in place.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  const bool focused = event->in != 0;
  guarded("foco da janela", [&] {
    if (w->impl->window_events) {
      w->impl->window_events(w->def.label,
                             WindowEvent{focused ? WindowEventKind::Focused : WindowEventKind::Unfocused, {}});
    }
    (void)w->impl->self->emit_to(w->def.label, std::string(kFocusEvent), focused);
  });
  return FALSE;
}

int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // Remote means that another process was launched and passed its command line to this one. The 0
  // returned becomes that process's exit status.
  if (g_application_command_line_get_is_remote(command_line)) {
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(command_line, &argc);
    // Copied so that the GLib array can be freed before the handler runs. The working directory
    // below belongs to the command line object and is not freed here.
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(command_line);
    if (impl->second_launch) guarded("segunda execução", [&] { impl->second_launch(args, cwd ? cwd : ""); });
    return 0;
  }
  // Startup happens once; a further local command line must not create the windows again.
  if (impl->started) return 0;
  impl->started = true;
  // Hidden windows alone must not end the program.
  g_application_hold(app);
  // The order matters from here: the started hook runs before any web context exists, the context
  // must exist before the first view is built with it, and the ready handler finds the windows
  // already created.
  if (impl->started_hook) impl->started_hook();
  impl->create_context();
  for (const auto& def : impl->config.windows) impl->create_window(def);
  if (impl->ready) guarded("início", [&] { impl->ready(); });
  return 0;
}

}  // namespace

// Builds the bridge, the view and the window, connects the signals, then starts loading the entry
// page. For the first window the context must already exist.
void GtkShell::Impl::create_window(const WindowDef& def) {
  auto w = std::make_unique<NativeWindow>();
  w->impl = this;
  w->def = def;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The script is built per window because it carries the window's label.
  const std::string script =
      bridge_script(BridgeTransport::Gtk, {def.label, audio_base(), config.service_origin, ""});
  // Limits the injection to pages of the application's origin; a page from elsewhere loaded in
  // this view does not get the bridge script.
  const std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  // Injected at document start, so the bridge is there before the page's own scripts run.
  // Subframes do not receive it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orlavine", nullptr);
  // The part after "::" must match the handler name registered above, or the page's messages do
  // not reach on_script_message.
  g_signal_connect(content, "script-message-with-reply-received::orlavine", G_CALLBACK(on_script_message), w.get());

  WebKitSettings* settings = webkit_settings_new();
  // Console output depends on the variable being present, whatever its value. The closing nullptr
  // ends the property list.
  g_object_set(settings, "enable-developer-extras", FALSE, "enable-media-stream", TRUE,
               "media-playback-requires-user-gesture", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "enable-write-console-messages-to-stdout", g_getenv("ORLAVINE_WEBVIEW_CONSOLE") != nullptr, nullptr);

  // The later windows are related views of the first: one web process (and
  // its caches) serves them all, instead of one process per window.
  WebKitWebView* related = windows.empty() ? nullptr : windows.front()->view;
  // A related view takes its web context from the view it is related to, so the context is passed
  // for the first window alone.
  w->view = WEBKIT_WEB_VIEW(related != nullptr
                                ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                               content, "settings", settings, nullptr)
                                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                               content, "settings", settings, nullptr));
  if (software_gl) {
    // Compositing through a software GL driver held about 170 MB more in the
    // web process than painting on the CPU, and draws no faster. WebGL goes
    // with it: with acceleration off and WebGL on, this WebKit's web process
    // crashes at start, and the pages draw no WebGL.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
  }
  // The view holds its own references to the settings and the content manager by now.
  g_object_unref(settings);
  g_object_unref(content);

  GtkWidget* window = gtk_application_window_new(app);
  w->window = window;
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, def.title.value_or(config.product_name).c_str());
  gtk_window_set_default_size(gw, def.size.width, def.size.height);
  // A window that may not be resized is held at its size by equal minimum and
  // maximum hints: GTK would otherwise size an unresizable window to the web
  // view's natural size, not to the declared one.
  GdkGeometry hints{};
  if (!def.resizable) {
    hints.min_width = hints.max_width = def.size.width;
    hints.min_height = hints.max_height = def.size.height;
    gtk_window_set_geometry_hints(gw, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  } else if (def.min_size) {
    // A minimum size counts just for a resizable window; a fixed one is already held at its
    // declared size.
    hints.min_width = def.min_size->width;
    hints.min_height = def.min_size->height;
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gw, def.decorations);
  gtk_window_set_deletable(gw, def.closable);
  gtk_window_set_keep_above(gw, def.always_on_top);
  w->keep_above = def.always_on_top;
  gtk_window_set_skip_taskbar_hint(gw, def.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, def.skip_taskbar);
  gtk_window_set_accept_focus(gw, def.focusable);
  gtk_window_set_focus_on_map(gw, def.focus);
  if (def.transparent) {
    // The visual has to be chosen before the window is realized below. Without an RGBA visual on
    // the screen the window keeps its default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    // Keeps GTK from painting the theme background. The web view has a background of its own,
    // cleared separately below; either one left in place would cover the transparency.
    gtk_widget_set_app_paintable(window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }

  // Connected before the window is realized and the page is loaded, so the first events are not
  // missed.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w.get());
  g_signal_connect(w->view, "motion-notify-event", G_CALLBACK(on_motion), w.get());
  g_signal_connect(w->view, "query-tooltip", G_CALLBACK(on_query_tooltip), w.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), w.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), w.get());

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  // Gives even a hidden window its GdkWindow, which current_monitor needs to find an answer before
  // the first show.
  gtk_widget_realize(window);
  if (def.visible) gtk_widget_show(window);
  webkit_web_view_load_uri(w->view, (std::string(kAppOrigin) + config.entry_path).c_str());
  // Moving the unique_ptr does not move the NativeWindow, so the pointers given to the signals
  // above stay valid.
  windows.push_back(std::move(w));
}

// Asks the handler, which prevents the close by returning true; with no handler the close goes
// ahead. This marks the window closed but does not destroy it: on_delete leaves that to GTK, and
// close() does it itself. From the mark on, find() no longer returns the window.
bool GtkShell::Impl::request_close(NativeWindow& w) {
  const bool prevented = window_events && window_events(w.def.label, WindowEvent{WindowEventKind::CloseRequested, {}});
  if (prevented) return false;
  w.closed = true;
  return true;
}

// --- GtkShell ---

GtkShell::GtkShell(ShellConfig config, GtkShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->config = std::move(config);
  impl_->options = std::move(options);
}

// The widgets go before the list is cleared, because their signal handlers hold raw pointers to
// its entries. After run() the entries are already marked closed, and the loop skips them.
GtkShell::~GtkShell() {
  for (auto& w : impl_->windows) {
    if (!w->closed && w->window) gtk_widget_destroy(w->window);
  }
  impl_->windows.clear();
  if (impl_->context) g_object_unref(impl_->context);
  if (impl_->app) g_object_unref(impl_->app);
}

void GtkShell::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }
void GtkShell::set_page_op_extension(CommandHandler handler) { impl_->extension = std::move(handler); }
void GtkShell::register_scheme(const std::string& scheme, SchemeHandler handler) {
  // The media route gets the handler first; after the move below the handler no longer holds its
  // target.
  impl_->media_route.add(scheme, handler);
  impl_->schemes[scheme] = std::move(handler);
}
void GtkShell::on_window_event(WindowEventHandler handler) { impl_->window_events = std::move(handler); }
void GtkShell::on_second_launch(SecondLaunchHandler handler) { impl_->second_launch = std::move(handler); }
void GtkShell::on_started(std::function<void()> handler) { impl_->started_hook = std::move(handler); }
void GtkShell::on_ready(std::function<void()> handler) { impl_->ready = std::move(handler); }
void GtkShell::on_page_loaded(std::function<void(const std::string&, const std::string&)> handler) {
  impl_->page_loaded = std::move(handler);
}

// Passes the arguments to an instance that is already running and returns its answer. An empty
// result means that there was none to pass them to: registration failed, or this process became
// the primary instance itself.
std::optional<int> forward_to_running_instance(const std::string& identifier, const std::vector<std::string>& args) {
  GApplication* app = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  std::optional<int> code;
  GError* error = nullptr;
  // Registering by hand shows whether the identifier is taken before anything runs.
  if (g_application_register(app, nullptr, &error) && g_application_get_is_remote(app)) {
    std::vector<char*> argv;
    // The pointers borrow from args, which must stay unchanged during the run. The closing null is
    // not part of the count passed on.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A remote instance takes the command line and this returns its answer.
    code = g_application_run(app, static_cast<int>(args.size()), argv.data());
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(app);
  return code;
}

// Blocks until the application quits, then tears the windows down and, if asked, replaces the
// process.
int GtkShell::run(const std::vector<std::string>& args) {
  impl_->app = gtk_application_new(impl_->config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(impl_->app, "command-line", G_CALLBACK(on_command_line), impl_.get());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int code = g_application_run(G_APPLICATION(impl_->app), static_cast<int>(args.size()), argv.data());
  // A code given to exit() takes precedence over the one the loop returned.
  if (impl_->exit_code) code = *impl_->exit_code;
  for (auto& w : impl_->windows) {
    if (!w->closed && w->window) gtk_widget_destroy(w->window);
    // Marked so that the destructor does not destroy the widget a second time.
    w->closed = true;
  }
  // Done last, once the windows are gone. The new program gets the same arguments. execv does not
  // return on success, so the message and the return below are reached just when it fails.
  if (impl_->restart) {
    const std::string exe = impl_->restart_program.empty() ? exe_path().string() : impl_->restart_program;
    execv(exe.c_str(), argv.data());
    std::fprintf(stderr, "[orlavine] reiniciar falhou\n");
  }
  return code;
}

void GtkShell::post(std::function<void()> task) { post_to_main(std::move(task)); }

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : impl_->windows) {
    if (!w->closed) labels.push_back(w->def.label);
  }
  return labels;
}

Status GtkShell::show(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_widget_show(w->window);
  return Ok();
}
Status GtkShell::hide(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_widget_hide(w->window);
  return Ok();
}
Status GtkShell::unminimize(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return Ok();
}
Status GtkShell::set_focus(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  // Presenting also shows a hidden window and restores a minimized one, so this does more than
  // move the focus.
  gtk_window_present(GTK_WINDOW(w->window));
  return Ok();
}
Status GtkShell::minimize(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_window_iconify(GTK_WINDOW(w->window));
  return Ok();
}
Status GtkShell::maximize(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_window_maximize(GTK_WINDOW(w->window));
  return Ok();
}
Status GtkShell::unmaximize(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_window_unmaximize(GTK_WINDOW(w->window));
  return Ok();
}
Status GtkShell::toggle_maximize(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  if (gtk_window_is_maximized(GTK_WINDOW(w->window))) {
    gtk_window_unmaximize(GTK_WINDOW(w->window));
  } else {
    gtk_window_maximize(GTK_WINDOW(w->window));
  }
  return Ok();
}
// Maximizing is a request to the window manager, so right after maximize() this may still give the
// old state.
Result<bool> GtkShell::is_maximized(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  return gtk_window_is_maximized(GTK_WINDOW(w->window)) != 0;
}
// A minimized window still counts as visible; the flag follows show and hide.
Result<bool> GtkShell::is_visible(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  return gtk_widget_get_visible(w->window) != 0;
}
// Takes the same decision path as the title bar's close button. gtk_widget_destroy sends no
// delete-event, so the handler is asked once. A prevented close still returns Ok.
Status GtkShell::close(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  if (impl_->request_close(*w)) gtk_widget_destroy(w->window);
  return Ok();
}
Status GtkShell::start_dragging(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  // Zero means that on_button_press has not recorded a press yet. The drag is handed to the window
  // manager, which needs the button, place and time of a real press.
  if (w->button == 0) return Err("no pointer press to drag from");
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->button), w->root_x, w->root_y, w->time);
  return Ok();
}
Status GtkShell::set_decorations(std::string_view label, bool decorations) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_window_set_decorated(GTK_WINDOW(w->window), decorations);
  return Ok();
}
// Returns physical pixels: (100, 50) at scale 2 becomes (200, 100).
Result<Position> GtkShell::outer_position(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  const int s = gtk_widget_get_scale_factor(w->window);
  return Position{x * s, y * s};
}
Result<Size> GtkShell::outer_size(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  const int s = gtk_widget_get_scale_factor(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // The frame extents include the window manager's decorations, and they are used while the window
  // is shown. A hidden window falls back to its size without the frame.
  if (gdk && gtk_widget_get_visible(w->window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return Size{frame.width * s, frame.height * s};
  }
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return Size{width * s, height * s};
}
// Takes application pixels, while outer_position returns physical ones; set_physical_position
// takes those.
Status GtkShell::set_position(std::string_view label, Position logical) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_window_move(GTK_WINDOW(w->window), logical.x, logical.y);
  return Ok();
}
Status GtkShell::set_physical_position(std::string_view label, Position physical) {
  ORLAVINE_FIND_WINDOW(w, label);
  // GTK places windows in application pixels: one scale for the whole window.
  const int s = std::max(1, gtk_widget_get_scale_factor(w->window));
  // Integer division drops the remainder: 301 at scale 2 is placed at 150, which reads back as
  // 300. The lower bound of 1 on the scale rules out dividing by zero.
  gtk_window_move(GTK_WINDOW(w->window), physical.x / s, physical.y / s);
  return Ok();
}
// Takes application pixels without the frame, so the value from outer_size is not its counterpart.
// The size hints set in create_window still bound the result.
Status GtkShell::set_size(std::string_view label, Size logical) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_window_resize(GTK_WINDOW(w->window), logical.width, logical.height);
  return Ok();
}
Result<std::optional<Monitor>> GtkShell::current_monitor(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // A window without a GdkWindow is on no monitor yet; that is an empty value, not an error.
  if (!gdk) return std::optional<Monitor>();
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
  return m ? std::optional<Monitor>(to_monitor(m)) : std::nullopt;
}
std::optional<Monitor> GtkShell::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // GDK may name no primary monitor, as on Wayland; the first one listed then takes its place.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m ? std::optional<Monitor>(to_monitor(m)) : std::nullopt;
}
std::optional<Monitor> GtkShell::monitor_from_point(double x, double y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    Monitor m = to_monitor(gdk_display_get_monitor(display, i));
    // Works in physical pixels, with the right and bottom edges excluded: with a 1920 wide monitor
    // at 0, x = 1919.5 is on it and x = 1920 belongs to its neighbour. A point on no monitor gives
    // an empty result.
    if (x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width && y < m.position.y + m.size.height) {
      return m;
    }
  }
  return std::nullopt;
}

// The code is stored on the window thread before the quit, and run() reads it after the loop ends,
// so no lock is needed. The task holds a raw Impl pointer, so the shell must outlive it.
void GtkShell::exit(int code) {
  Impl* impl = impl_.get();
  post_to_main([impl, code]() {
    impl->exit_code = code;
    if (impl->app) g_application_quit(G_APPLICATION(impl->app));
  });
}

// Posted like restart(), so a call made before restart() on the same thread takes effect first. An
// empty program means the running executable.
void GtkShell::set_restart_program(std::string program) {
  Impl* impl = impl_.get();
  post_to_main([impl, program = std::move(program)]() mutable { impl->restart_program = std::move(program); });
}

// Sets the flag and quits; the restart itself happens in run(), after the loop has ended.
void GtkShell::restart() {
  Impl* impl = impl_.get();
  post_to_main([impl]() {
    impl->restart = true;
    if (impl->app) g_application_quit(G_APPLICATION(impl->app));
  });
}

}  // namespace orlavine::platform
