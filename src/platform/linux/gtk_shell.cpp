// GtkApplication + WebKitGTK 4.1 backend of the shell.
#include "platform/linux/gtk_shell.h"

#include <algorithm>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fstream>
#include <limits>
#include <optional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/fs.h"
#include "core/log.h"
#include "platform/bridge_script.h"
#include "platform/content_policy.h"
#include "platform/page_ops.h"

// --- a body read in pieces ---

// A GInputStream over a SchemeResponse's body_reader: each read hands out what
// is left of the current piece and pulls the next one only when that is used
// up, so a response never holds more than one piece. WebKit reads it
// asynchronously; the default asynchronous read runs `read_fn` on GIO's
// worker pool, never on the window thread.
struct OrlaPieceStream {
  GInputStream parent;
  std::function<std::string()>* reader;  // null once the body ended or the stream closed
  std::string* piece;
  size_t at;
};
struct OrlaPieceStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(OrlaPieceStream, orla_piece_stream, G_TYPE_INPUT_STREAM)

namespace {

OrlaPieceStream* as_piece_stream(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, orla_piece_stream_get_type(), OrlaPieceStream);
}

void drop_reader(OrlaPieceStream* s) {
  delete s->reader;
  s->reader = nullptr;
}

gssize piece_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  OrlaPieceStream* s = as_piece_stream(stream);
  while (s->at >= s->piece->size()) {
    if (!s->reader) return 0;
    *s->piece = (*s->reader)();
    s->at = 0;
    if (s->piece->empty()) {
      drop_reader(s);
      return 0;
    }
  }
  const size_t n = std::min<size_t>(count, s->piece->size() - s->at);
  std::memcpy(buffer, s->piece->data() + s->at, n);
  s->at += n;
  return static_cast<gssize>(n);
}

gboolean piece_stream_close(GInputStream* stream, GCancellable*, GError**) {
  OrlaPieceStream* s = as_piece_stream(stream);
  drop_reader(s);
  s->piece->clear();
  s->piece->shrink_to_fit();
  return TRUE;
}

}  // namespace

static void orla_piece_stream_init(OrlaPieceStream* s) {
  s->reader = nullptr;
  s->piece = new std::string();
  s->at = 0;
}

static void orla_piece_stream_finalize(GObject* object) {
  OrlaPieceStream* s = as_piece_stream(object);
  drop_reader(s);
  delete s->piece;
  G_OBJECT_CLASS(orla_piece_stream_parent_class)->finalize(object);
}

static void orla_piece_stream_class_init(OrlaPieceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orla_piece_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = piece_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = piece_stream_close;
}

namespace orlavine::platform {
namespace {

GInputStream* piece_stream_new(std::function<std::string()> reader) {
  auto* s = as_piece_stream(g_object_new(orla_piece_stream_get_type(), nullptr));
  s->reader = new std::function<std::string()>(std::move(reader));
  return G_INPUT_STREAM(s);
}

// The body length a response announces, or -1 when it gives none.
gint64 announced_length(const SchemeResponse& r) {
  for (const auto& [k, v] : r.headers) {
    if (g_ascii_strcasecmp(k.c_str(), "Content-Length") != 0) continue;
    char* end = nullptr;
    const guint64 n = g_ascii_strtoull(v.c_str(), &end, 10);
    if (end != v.c_str() && *end == '\0') return static_cast<gint64>(n);
  }
  return -1;
}

}  // namespace
}  // namespace orlavine::platform

namespace orlavine::platform {

namespace {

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
  if (host && *host) {
    origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

std::string uri_scheme(const char* uri) { return take_string(uri ? g_uri_parse_scheme(uri) : nullptr); }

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

void post_to_main(std::function<void()> task) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("tarefa da janela", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  const int s = gdk_monitor_get_scale_factor(m);
  Monitor out;
  if (const char* model = gdk_monitor_get_model(m)) out.name = model;
  out.position = {g.x * s, g.y * s};
  out.size = {g.width * s, g.height * s};
  out.scale_factor = s;
  return out;
}

std::filesystem::path exe_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("orlavine") : p;
}

// A value of a desktop entry's Exec key: the program quoted, with the
// characters the format reserves escaped.
std::string desktop_exec_quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Status write_file_atomically(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const auto tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.flush();
    if (!out) return Err(Error::last_os().context("escrever " + tmp));
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) return Err(Error(ec.message()).context("renomear " + tmp));
  return Ok();
}

}  // namespace

struct NativeWindow;

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  ShellConfig config;
  GtkShellOptions options;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<NativeWindow>> windows;

  CommandHandler handler;
  CommandHandler extension;
  std::map<std::string, SchemeHandler> schemes;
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
  void deliver(NativeWindow& w, const std::string& event, const std::string& payload_json);
  bool request_close(NativeWindow& w);
  std::filesystem::path config_dir() const;
  std::filesystem::path data_dir() const;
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
};

NativeWindow* GtkShell::Impl::find(std::string_view label) const {
  for (const auto& w : windows) {
    if (w->def.label == label && !w->closed) return w.get();
  }
  return nullptr;
}

std::filesystem::path GtkShell::Impl::config_dir() const {
  if (!options.config_dir.empty()) return options.config_dir;
  return std::filesystem::path(g_get_user_config_dir()) / config.identifier;
}

std::filesystem::path GtkShell::Impl::data_dir() const {
  if (!options.data_dir.empty()) return options.data_dir;
  return std::filesystem::path(g_get_user_data_dir()) / config.identifier;
}

namespace {

// --- URI schemes ---

void finish_with(WebKitURISchemeRequest* request, SchemeResponse r, const std::string& csp) {
  GInputStream* stream = nullptr;
  gint64 length = -1;
  if (r.body_reader) {
    length = announced_length(r);
    stream = piece_stream_new(std::move(r.body_reader));
  } else {
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    length = static_cast<gint64>(r.body.size());
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : r.headers) {
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, v.c_str());
    } else {
      soup_message_headers_append(headers, k.c_str(), v.c_str());
    }
  }
  if (!csp.empty()) soup_message_headers_replace(headers, "Content-Security-Policy", csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

SchemeResponse plain_response(int status, const std::string& text) {
  SchemeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = text;
  return r;
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const std::string csp = content_security_policy(std::string(kAudioScheme) + ":");
  if (uri_origin(webkit_uri_scheme_request_get_uri(request)) != kAppOrigin) {
    finish_with(request, plain_response(404, "not found"), csp);
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = impl->config.entry_path;
  std::optional<AppFile> file;
  if (impl->options.app_files) guarded("arquivo da página", [&] { file = impl->options.app_files(path); });
  if (!file) {
    finish_with(request, plain_response(404, "not found"), csp);
    return;
  }
  SchemeResponse r;
  r.headers = {{"Content-Type", file->mime}, {"Cache-Control", "no-cache"}};
  r.body = std::move(file->bytes);
  finish_with(request, std::move(r), csp);
}

struct SchemeBinding {
  GtkShell::Impl* impl;
  std::string scheme;
};

// A program scheme's handler opens its file and reads the head of it: done
// by a few shared threads, whatever the number of requests. The body itself
// is read later, piece by piece, as the web view asks for it.
struct SchemeJob {
  SchemeHandler handler;
  SchemeRequest req;
  WebKitURISchemeRequest* request;
};

constexpr int SCHEME_THREADS = 4;

GThreadPool* scheme_pool() {
  static GThreadPool* pool = g_thread_pool_new(
      [](gpointer data, gpointer) {
        std::unique_ptr<SchemeJob> job(static_cast<SchemeJob*>(data));
        // Off the window thread an escaping exception would end the program, and
        // the request must be answered in any case.
        auto response = std::make_shared<SchemeResponse>(plain_response(500, "erro interno"));
        guarded("pedido " + job->req.uri, [&] { *response = job->handler(job->req); });
        post_to_main([request = job->request, response]() {
          finish_with(request, std::move(*response), {});
          g_object_unref(request);
        });
      },
      nullptr, SCHEME_THREADS, FALSE, nullptr);
  return pool;
}

// A program scheme (the audio scheme): its handler runs off the window
// thread; the answer goes back to it.
void on_program_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  auto it = binding->impl->schemes.find(binding->scheme);
  if (it == binding->impl->schemes.end()) {
    finish_with(request, plain_response(404, "not found"), {});
    return;
  }
  SchemeRequest req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  req.path = webkit_uri_scheme_request_get_path(request);
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          static_cast<std::vector<Header>*>(out)->emplace_back(name, value);
        },
        &req.headers);
  }
  g_object_ref(request);
  g_thread_pool_push(scheme_pool(), new SchemeJob{it->second, std::move(req), request}, nullptr);
}

// --- the command bridge ---

void handle_script_message(NativeWindow* w, JSCValue* value, WebKitScriptMessageReply* message_reply) {
  GtkShell::Impl* impl = w->impl;
  const std::string origin = uri_origin(webkit_web_view_get_uri(w->view));
  const bool app_origin = origin == kAppOrigin;
  const std::string text = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value)) : std::string();
  Json message = parse_json_text(text, false);
  const auto kind_it = message.is_object() ? message.find("kind") : message.end();
  if (!message.is_object() || !message.contains("name") || !message["name"].is_string() ||
      (kind_it != message.end() && !kind_it->is_string())) {
    webkit_script_message_reply_return_error_message(message_reply, "malformed call");
    return;
  }
  const std::string kind = kind_it != message.end() ? kind_it->get<std::string>() : std::string("invoke");
  const std::string name = message["name"].get<std::string>();
  Json args = message.contains("args") && message["args"].is_object() ? message["args"] : Json::object();

  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(message_reply);
  Reply reply(name, [js, message_reply](bool ok, std::string value) {
    std::string answer = reply_envelope(ok, value);
    post_to_main([js, message_reply, answer = std::move(answer)]() {
      JSCValue* v = jsc_value_new_string(js, answer.c_str());
      webkit_script_message_reply_return_value(message_reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(message_reply);
      g_object_unref(js);
    });
  });

  if (kind == "shell") {
    handle_page_op(*impl->self, impl->config, PageOp{name, std::move(args), w->def.label, app_origin}, std::move(reply),
                   impl->extension);
    return;
  }
  // Program commands only from the app's own pages.
  if (!app_origin) {
    reply.err("command " + name + " refused: not the app's page");
    return;
  }
  CommandCall call{name, std::move(args), w->def.label, origin};
  if (!impl->handler || !impl->handler(call, reply)) reply.err("Command " + name + " not found");
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                           gpointer data) {
  // A call that throws is rejected by its Reply going out of scope unanswered.
  guarded("mensagem da página", [&] { handle_script_message(static_cast<NativeWindow*>(data), value, message_reply); });
  return TRUE;
}

// --- web view policy ---

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* w = static_cast<NativeWindow*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri_origin(uri) == kAppOrigin) return FALSE;
  // Off the app's origin, or a new window: the web view never goes there.
  webkit_policy_decision_ignore(decision);
  ++w->impl->refused;
  const std::string scheme = uri_scheme(uri);
  const bool external = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
  if (external && webkit_navigation_action_is_user_gesture(action)) (void)w->impl->self->open_url(uri);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const bool app_origin = uri_origin(webkit_web_view_get_uri(view)) == kAppOrigin;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool microphone_only = webkit_user_media_permission_is_for_audio_device(media) &&
                                 !webkit_user_media_permission_is_for_video_device(media);
    if (microphone_only) {
      if (app_origin) {
        webkit_permission_request_allow(request);
      } else {
        webkit_permission_request_deny(request);
      }
      return TRUE;
    }
    return FALSE;
  }
  // Device names for the microphone list come with the microphone.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) && app_origin) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* w = static_cast<NativeWindow*>(data);
  if (!w->impl->page_loaded) return;
  guarded("página carregada", [&] {
    w->impl->page_loaded(w->def.label, webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "");
  });
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  w->button = event->button;
  w->root_x = static_cast<int>(event->x_root);
  w->root_y = static_cast<int>(event->y_root);
  w->time = event->time;
  return FALSE;
}

// --- window events ---

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  bool close = false;
  guarded("fechar janela", [&] { close = w->impl->request_close(*w); });
  return close ? FALSE : TRUE;
}

void report_size(GtkWidget* widget, NativeWindow* w) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const int scale = gtk_widget_get_scale_factor(widget);
  const Size size{width * scale, height * scale};
  if (size != w->last_size) {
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
  if (g_application_command_line_get_is_remote(command_line)) {
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(command_line);
    if (impl->second_launch) guarded("segunda execução", [&] { impl->second_launch(args, cwd ? cwd : ""); });
    return 0;
  }
  if (impl->started) return 0;
  impl->started = true;
  // Hidden windows alone must not end the program.
  g_application_hold(app);
  if (impl->started_hook) impl->started_hook();
  impl->create_context();
  for (const auto& def : impl->config.windows) impl->create_window(def);
  if (impl->ready) guarded("início", [&] { impl->ready(); });
  return 0;
}

}  // namespace

void GtkShell::Impl::create_context() {
  const std::string data = data_dir().string();
  const std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / config.identifier).string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure schemes: the microphone needs a secure context, and media from the
  // audio scheme must not count as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAudioScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAudioScheme).c_str());
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_app_request, this, nullptr);
  for (const auto& [scheme, handler] : schemes) {
    auto* binding = new SchemeBinding{this, scheme};
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_program_request, binding,
                                           [](gpointer d) { delete static_cast<SchemeBinding*>(d); });
  }
}

void GtkShell::Impl::create_window(const WindowDef& def) {
  auto w = std::make_unique<NativeWindow>();
  w->impl = this;
  w->def = def;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script =
      bridge_script(BridgeTransport::Gtk, {def.label, std::string(kAudioScheme) + "://localhost/", ""});
  const std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orlavine", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::orlavine", G_CALLBACK(on_script_message), w.get());

  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", FALSE, "enable-media-stream", TRUE,
               "media-playback-requires-user-gesture", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "enable-write-console-messages-to-stdout", g_getenv("ORLAVINE_WEBVIEW_CONSOLE") != nullptr, nullptr);

  // The later windows are related views of the first: one web process (and
  // its caches) serves them all, instead of one process per window.
  WebKitWebView* related = windows.empty() ? nullptr : windows.front()->view;
  w->view = WEBKIT_WEB_VIEW(related != nullptr
                                ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                               content, "settings", settings, nullptr)
                                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                               content, "settings", settings, nullptr));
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
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), w.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), w.get());

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  gtk_widget_realize(window);
  if (def.visible) gtk_widget_show(window);
  webkit_web_view_load_uri(w->view, (std::string(kAppOrigin) + config.entry_path).c_str());
  windows.push_back(std::move(w));
}

void GtkShell::Impl::deliver(NativeWindow& w, const std::string& event, const std::string& payload_json) {
  // Pages of other origins never get the program's events.
  if (uri_origin(webkit_web_view_get_uri(w.view)) != kAppOrigin) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "e", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "p", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(
      w.view, "if (window.__ORLAVINE_DELIVER__) window.__ORLAVINE_DELIVER__(e, p);", -1, g_variant_builder_end(&args),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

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
  impl_->schemes[scheme] = std::move(handler);
}
void GtkShell::on_window_event(WindowEventHandler handler) { impl_->window_events = std::move(handler); }
void GtkShell::on_second_launch(SecondLaunchHandler handler) { impl_->second_launch = std::move(handler); }
void GtkShell::on_started(std::function<void()> handler) { impl_->started_hook = std::move(handler); }
void GtkShell::on_ready(std::function<void()> handler) { impl_->ready = std::move(handler); }
void GtkShell::on_page_loaded(std::function<void(const std::string&, const std::string&)> handler) {
  impl_->page_loaded = std::move(handler);
}

int GtkShell::run(const std::vector<std::string>& args) {
  impl_->app = gtk_application_new(impl_->config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(impl_->app, "command-line", G_CALLBACK(on_command_line), impl_.get());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int code = g_application_run(G_APPLICATION(impl_->app), static_cast<int>(args.size()), argv.data());
  if (impl_->exit_code) code = *impl_->exit_code;
  for (auto& w : impl_->windows) {
    if (!w->closed && w->window) gtk_widget_destroy(w->window);
    w->closed = true;
  }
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

#define ORLAVINE_FIND_WINDOW(w, label)  \
  NativeWindow* w = impl_->find(label); \
  if (!w) return Err("window " + std::string(label) + " not found")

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
Result<bool> GtkShell::is_maximized(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  return gtk_window_is_maximized(GTK_WINDOW(w->window)) != 0;
}
Result<bool> GtkShell::is_visible(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  return gtk_widget_get_visible(w->window) != 0;
}
Status GtkShell::close(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  if (impl_->request_close(*w)) gtk_widget_destroy(w->window);
  return Ok();
}
Status GtkShell::start_dragging(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  if (w->button == 0) return Err("no pointer press to drag from");
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->button), w->root_x, w->root_y, w->time);
  return Ok();
}
Status GtkShell::set_decorations(std::string_view label, bool decorations) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_window_set_decorated(GTK_WINDOW(w->window), decorations);
  return Ok();
}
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
  if (gdk && gtk_widget_get_visible(w->window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return Size{frame.width * s, frame.height * s};
  }
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return Size{width * s, height * s};
}
Status GtkShell::set_position(std::string_view label, Position logical) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_window_move(GTK_WINDOW(w->window), logical.x, logical.y);
  return Ok();
}
Status GtkShell::set_physical_position(std::string_view label, Position physical) {
  ORLAVINE_FIND_WINDOW(w, label);
  // GTK places windows in application pixels: one scale for the whole window.
  const int s = std::max(1, gtk_widget_get_scale_factor(w->window));
  gtk_window_move(GTK_WINDOW(w->window), physical.x / s, physical.y / s);
  return Ok();
}
Status GtkShell::set_size(std::string_view label, Size logical) {
  ORLAVINE_FIND_WINDOW(w, label);
  gtk_window_resize(GTK_WINDOW(w->window), logical.width, logical.height);
  return Ok();
}
Result<std::optional<Monitor>> GtkShell::current_monitor(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (!gdk) return std::optional<Monitor>();
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
  return m ? std::optional<Monitor>(to_monitor(m)) : std::nullopt;
}
std::optional<Monitor> GtkShell::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m ? std::optional<Monitor>(to_monitor(m)) : std::nullopt;
}
std::optional<Monitor> GtkShell::monitor_from_point(double x, double y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    Monitor m = to_monitor(gdk_display_get_monitor(display, i));
    if (x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width && y < m.position.y + m.size.height) {
      return m;
    }
  }
  return std::nullopt;
}

Status GtkShell::emit(const std::string& event, const Json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return Err(std::string("serializar evento: ") + e.what());
  }
  Impl* impl = impl_.get();
  post_to_main([impl, event, text]() {
    for (auto& w : impl->windows) {
      if (!w->closed) impl->deliver(*w, event, text);
    }
  });
  return Ok();
}

Status GtkShell::emit_to(std::string_view label, const std::string& event, const Json& payload) {
  if (!impl_->config.window(label)) return Err("window " + std::string(label) + " not found");
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return Err(std::string("serializar evento: ") + e.what());
  }
  Impl* impl = impl_.get();
  post_to_main([impl, label = std::string(label), event, text]() {
    if (NativeWindow* w = impl->find(label)) impl->deliver(*w, event, text);
  });
  return Ok();
}

void GtkShell::message_dialog(const std::string& title, const std::string& text, MessageKind kind) {
  const GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void GtkShell::save_dialog(std::string_view parent_label, const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) {
  NativeWindow* parent = impl_->find(parent_label);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(options.title.value_or("").c_str(), parent ? GTK_WINDOW(parent->window) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (options.default_path) {
    const std::filesystem::path p(*options.default_path);
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path())) {
      gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(fc, p.filename().c_str());
  }
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::optional<std::string>)>> cb(
                         static_cast<std::function<void(std::optional<std::string>)>*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       if (file) path = take_string(file);
                     }
                     guarded("diálogo de salvar", [&] { (*cb)(path); });
                     g_object_unref(dialog);
                   }),
                   callback);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

Status GtkShell::write_clipboard(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return Err("área de transferência indisponível");
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  gtk_clipboard_store(clipboard);
  return Ok();
}

Status GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "falha ao abrir";
    g_clear_error(&error);
    return Err(message);
  }
  return Ok();
}

Status GtkShell::open_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  const std::string uri = take_string(g_file_get_uri(file));
  g_object_unref(file);
  return open_url(uri);
}

namespace {
std::filesystem::path autostart_file(const ShellConfig& config) {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (config.identifier + ".desktop");
}
}  // namespace

Result<bool> GtkShell::autostart_enabled() {
  std::ifstream in(autostart_file(impl_->config));
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Status GtkShell::set_autostart(bool enabled) {
  const auto path = autostart_file(impl_->config);
  if (!enabled) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return Err(Error(ec.message()).context("remover " + path.string()));
    return Ok();
  }
  std::ostringstream entry;
  entry << "[Desktop Entry]\nType=Application\nName=" << impl_->config.product_name
        << "\nExec=" << desktop_exec_quote(exe_path().string()) << " --autostart\nTerminal=false\n";
  return write_file_atomically(path, entry.str());
}

namespace {

struct SavedWindow {
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> position;
  bool maximized = false;
};

// One window's entry in the state file. No entry is an empty SavedWindow;
// an entry with a member of the wrong type is unreadable (nullopt) as a whole.
std::optional<SavedWindow> saved_window(const Json& state, std::string_view label) {
  if (!state.is_object()) return std::nullopt;
  const auto entry = state.find(std::string(label));
  if (entry == state.end()) return SavedWindow{};
  if (!entry->is_object()) return std::nullopt;
  bool readable = true;
  auto whole = [&](const char* key) -> std::optional<int> {
    const auto it = entry->find(key);
    if (it == entry->end()) return std::nullopt;
    constexpr int64_t kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    const bool fits = it->is_number_unsigned() ? it->get<uint64_t>() <= static_cast<uint64_t>(kMax)
                      : it->is_number_integer() && it->get<int64_t>() >= kMin && it->get<int64_t>() <= kMax;
    if (!fits) {
      readable = false;
      return std::nullopt;
    }
    return static_cast<int>(it->get<int64_t>());
  };
  SavedWindow out;
  out.width = whole("width").value_or(0);
  out.height = whole("height").value_or(0);
  const auto x = whole("x");
  const auto y = whole("y");
  if (x && y) out.position = std::pair(*x, *y);
  if (const auto it = entry->find("maximized"); it != entry->end()) {
    if (!it->is_boolean()) return std::nullopt;
    out.maximized = it->get<bool>();
  }
  if (!readable) return std::nullopt;
  return out;
}

}  // namespace

Status GtkShell::save_window_state() {
  const auto path = impl_->config_dir() / ".window-state.json";
  Json state = Json::object();
  if (auto text = read_text_file(path)) {
    state = parse_json_text(*text, false);
    if (!state.is_object()) state = Json::object();
  }
  for (const auto& w : impl_->windows) {
    if (w->closed || !w->def.keeps_state) continue;
    GtkWindow* gw = GTK_WINDOW(w->window);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(gw, &x, &y);
    gtk_window_get_size(gw, &width, &height);
    state[w->def.label] = {
        {"x", x}, {"y", y}, {"width", width}, {"height", height}, {"maximized", gtk_window_is_maximized(gw) != 0}};
  }
  return write_file_atomically(path, json_pretty(state));
}

Status GtkShell::restore_window_state(std::string_view label) {
  ORLAVINE_FIND_WINDOW(w, label);
  if (!w->def.keeps_state) return Ok();
  const auto path = impl_->config_dir() / ".window-state.json";
  auto text = read_text_file(path);
  if (!text) return Ok();
  const std::optional<SavedWindow> saved = saved_window(parse_json_text(*text, false), label);
  if (!saved) {
    logf("shell", "{} ilegível para a janela {}: tamanho e posição padrão", path.string(), label);
    return Ok();
  }
  GtkWindow* gw = GTK_WINDOW(w->window);
  if (saved->width > 0 && saved->height > 0) gtk_window_resize(gw, saved->width, saved->height);
  if (saved->position) gtk_window_move(gw, saved->position->first, saved->position->second);
  if (saved->maximized) gtk_window_maximize(gw);
  return Ok();
}

std::string GtkShell::audio_base() const { return std::string(kAudioScheme) + "://localhost/"; }

void GtkShell::exit(int code) {
  Impl* impl = impl_.get();
  post_to_main([impl, code]() {
    impl->exit_code = code;
    if (impl->app) g_application_quit(G_APPLICATION(impl->app));
  });
}

void GtkShell::set_restart_program(std::string program) {
  Impl* impl = impl_.get();
  post_to_main([impl, program = std::move(program)]() mutable { impl->restart_program = std::move(program); });
}

void GtkShell::restart() {
  Impl* impl = impl_.get();
  post_to_main([impl]() {
    impl->restart = true;
    if (impl->app) g_application_quit(G_APPLICATION(impl->app));
  });
}

// --- for the integration test ---

std::vector<GtkShell::WindowInfo> GtkShell::window_info() const {
  std::vector<WindowInfo> out;
  for (const auto& w : impl_->windows) {
    if (w->closed) continue;
    GtkWindow* gw = GTK_WINDOW(w->window);
    WindowInfo info;
    info.label = w->def.label;
    info.title = gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "";
    gtk_window_get_size(gw, &info.size.width, &info.size.height);
    info.visible = gtk_widget_get_visible(w->window);
    info.decorated = gtk_window_get_decorated(gw);
    info.resizable = w->def.resizable;  // unresizable windows are held by size hints
    info.keep_above = w->keep_above;
    info.skip_taskbar = gtk_window_get_skip_taskbar_hint(gw);
    GdkVisual* visual = gtk_widget_get_visual(w->window);
    info.rgba_visual = visual && visual == gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window));
    info.uri = webkit_web_view_get_uri(w->view) ? webkit_web_view_get_uri(w->view) : "";
    out.push_back(std::move(info));
  }
  return out;
}

void GtkShell::call_page_function(std::string_view label, const std::string& body,
                                  std::function<void(Result<std::string>)> done, std::string_view world) {
  NativeWindow* w = impl_->find(label);
  if (!w) return done(Err("window " + std::string(label) + " not found"));
  auto* cb = new std::function<void(Result<std::string>)>(std::move(done));
  const std::string world_name(world);
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), -1, nullptr, world.empty() ? nullptr : world_name.c_str(), nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> callback(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "script failed";
          g_clear_error(&error);
          return (*callback)(Err(message));
        }
        std::string json = take_string(jsc_value_to_json(value, 0));
        g_object_unref(value);
        (*callback)(json.empty() ? std::string("null") : json);
      },
      cb);
}

void GtkShell::snapshot(std::string_view label, const std::filesystem::path& png,
                        std::function<void(Result<int>)> done) {
  NativeWindow* w = impl_->find(label);
  if (!w) return done(Err("window " + std::string(label) + " not found"));
  struct Pending {
    std::filesystem::path png;
    std::function<void(Result<int>)> done;
  };
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        cairo_surface_t* shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!shot) {
          std::string message = error ? error->message : "snapshot failed";
          g_clear_error(&error);
          return pending->done(Err(message));
        }
        cairo_surface_write_to_png(shot, pending->png.c_str());
        std::set<uint32_t> colours;
        if (cairo_surface_get_type(shot) == CAIRO_SURFACE_TYPE_IMAGE) {
          cairo_surface_flush(shot);
          const unsigned char* data_ptr = cairo_image_surface_get_data(shot);
          const int stride = cairo_image_surface_get_stride(shot);
          for (int y = 0; y < cairo_image_surface_get_height(shot) && colours.size() < 4096; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data_ptr + y * stride);
            for (int x = 0; x < cairo_image_surface_get_width(shot); ++x) colours.insert(row[x]);
          }
        }
        cairo_surface_destroy(shot);
        pending->done(static_cast<int>(colours.size()));
      },
      new Pending{png, std::move(done)});
}

int GtkShell::refused_navigations() const { return impl_->refused; }

}  // namespace orlavine::platform
