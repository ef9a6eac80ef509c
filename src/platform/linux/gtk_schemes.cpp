// The web views' schemes: the app's own files, and the program schemes (the
// audio scheme) answered off the window thread with bodies streamed in pieces.
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/content_policy.h"
#include "platform/linux/gtk_shell_impl.h"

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

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const std::string csp = content_security_policy(impl->media_source());
  if (uri_origin(webkit_uri_scheme_request_get_uri(request)) != kAppOrigin) {
    finish_with(request, plain_scheme_response(404, "not found"), csp);
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = impl->config.entry_path;
  std::optional<AppFile> file;
  if (impl->options.app_files) guarded("arquivo da página", [&] { file = impl->options.app_files(path); });
  if (!file) {
    finish_with(request, plain_scheme_response(404, "not found"), csp);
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
// Seconds between two measures of a page process's memory by the engine.
constexpr double ENGINE_MEMORY_POLL_SECONDS = 120;

GThreadPool* scheme_pool() {
  static GThreadPool* pool = g_thread_pool_new(
      [](gpointer data, gpointer) {
        std::unique_ptr<SchemeJob> job(static_cast<SchemeJob*>(data));
        // Off the window thread an escaping exception would end the program, and
        // the request must be answered in any case.
        auto response = std::make_shared<SchemeResponse>(plain_scheme_response(500, "erro interno"));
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
    finish_with(request, plain_scheme_response(404, "not found"), {});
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

// The media stack's registry names the plugins it loads: when its folder
// can't be made the user's, the stack is pointed at one in the program's own
// cache folder (already the user's alone) or, without that, at a path below
// /dev/null, which can be neither read nor made: the stack then looks its
// plugins up anew at each start and keeps nothing. The engine's processes
// inherit the environment; GST_REGISTRY_1_0 goes before GST_REGISTRY.
void use_private_media_registry(const std::filesystem::path& cache) {
  std::string registry(kNoMediaRegistry);
  if (!cache.empty()) {
    const std::filesystem::path dir = cache / kMediaFolder;
    if (auto made = keep_dir_private(dir, "shell"); made) {
      registry = (dir / "registry.bin").string();
    } else {
      logf("shell", "{}: {}", dir.string(), made.error().full_text());
    }
  }
  ::setenv(kMediaRegistryVariable, registry.c_str(), 1);
  logf("shell", "o registro de plugins de mídia fica em {} nesta sessão", registry);
}

}  // namespace

bool keep_web_folders_private(const std::filesystem::path& data, const std::filesystem::path& cache,
                              const std::filesystem::path& media) {
  // The web engine makes its own folders and files under these two as the
  // umask allows (folders 0777 and databases 0644 under umask 000): made
  // private before it starts, they keep all of that out of other users' reach.
  bool kept = true;
  for (const std::filesystem::path& dir : {data, cache}) {
    if (dir.empty()) {
      kept = false;
      continue;
    }
    if (auto made = keep_dir_private(dir, "shell"); !made) {
      logf("shell", "{}: {}", dir.string(), made.error().full_text());
      kept = false;
    }
  }
  if (!kept) logf("shell", "o navegador embutido guarda seus dados só na memória nesta sessão");
  // Made by the media stack as the umask allows too (0777 under umask 000),
  // when the engine first plays or records: made first here.
  if (media.empty()) {
    use_private_media_registry(kept ? cache : std::filesystem::path());
  } else if (auto made = keep_dir_private(media, "shell", FolderUse::SharedCache); !made) {
    logf("shell", "{}: {}", media.string(), made.error().full_text());
    use_private_media_registry(kept ? cache : std::filesystem::path());
  }
  return kept;
}

std::filesystem::path media_registry_dir() {
  const std::filesystem::path cache = user_folder(UserBase::Cache);
  return cache.empty() ? cache : cache / kMediaFolder;
}

void GtkShell::Impl::create_context() {
  const std::filesystem::path data_path = data_dir();
  const std::filesystem::path cache_base = user_folder(UserBase::Cache);
  const std::filesystem::path cache_path = cache_base.empty() ? cache_base : cache_base / config.identifier;
  WebKitWebsiteDataManager* manager = nullptr;
  if (keep_web_folders_private(data_path, cache_path, media_registry_dir())) {
    const std::string data = data_path.string();
    const std::string cache = cache_path.string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  // The engine measures each page process's memory every 30 s by default by
  // reading its whole memory map; with a large library loaded that reading is
  // most of what the page's process does at rest. One page is well served by
  // a look every two minutes.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, ENGINE_MEMORY_POLL_SECONDS);
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                            "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(manager);
  software_gl = software_gl_only("/dev/dri", g_getenv("LIBGL_ALWAYS_SOFTWARE"));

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

std::string GtkShell::Impl::audio_base() {
  if (!media_route_tried) {
    media_route_tried = true;
    if (auto started = media_route.start(); !started) logf("shell", "{}", started.error().full_text());
  }
  const std::string base = media_route.base(kAudioScheme);
  return base.empty() ? std::string(kAudioScheme) + "://localhost/" : base;
}

std::string GtkShell::Impl::media_source() {
  (void)audio_base();
  const std::string origin = media_route.origin();
  return origin.empty() ? std::string(kAudioScheme) + ":" : origin;
}

std::string GtkShell::audio_base() const { return impl_->audio_base(); }

}  // namespace orlavine::platform
