// What the desktop integration test looks at: the windows as the toolkit
// sees them, scripts run in a page, pictures of a page, refused navigations.
#include <memory>
#include <set>

#include "platform/linux/gtk_shell_impl.h"

namespace orlavine::platform {

// --- for the integration test ---

std::vector<GtkShell::WindowInfo> GtkShell::window_info() const {
  std::vector<WindowInfo> out;
  for (const auto& w : impl_->windows) {
    // A window marked closed can still be in the list, so it is passed over here and never reaches
    // the answer.
    if (w->closed) continue;
    GtkWindow* gw = GTK_WINDOW(w->window);
    WindowInfo info;
    info.label = w->def.label;
    info.title = gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "";
    gtk_window_get_size(gw, &info.size.width, &info.size.height);
    info.visible = gtk_widget_get_visible(w->window);
    info.decorated = gtk_window_get_decorated(gw);
    info.resizable = w->def.resizable;  // unresizable windows are held by size hints
    // GTK 3 has a setter for keep-above but no getter, so the answer comes from the shell's own
    // record and not from the toolkit.
    info.keep_above = w->keep_above;
    info.skip_taskbar = gtk_window_get_skip_taskbar_hint(gw);
    GdkVisual* visual = gtk_widget_get_visual(w->window);
    // Transparency needs the window to use the screen's RGBA visual. GDK gives null when the
    // screen has none, and the first test keeps two nulls from counting as a match.
    info.rgba_visual = visual && visual == gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window));
    info.uri = webkit_web_view_get_uri(w->view) ? webkit_web_view_get_uri(w->view) : "";
    out.push_back(std::move(info));
  }
  return out;
}

// With an unknown label `done` runs before this returns; otherwise it runs later, from the main
// loop, once the script's promise has settled.
void GtkShell::call_page_function(std::string_view label, const std::string& body,
                                  std::function<void(Result<std::string>)> done, std::string_view world) {
  NativeWindow* w = impl_->find(label);
  if (!w) return done(Err("window " + std::string(label) + " not found"));
  // The C call carries one plain pointer, so the callback moves to the heap. The lambda's
  // unique_ptr takes it back and frees it on both the failure and the success path.
  auto* cb = new std::function<void(Result<std::string>)>(std::move(done));
  // A string_view need not end in a NUL, which the C call needs. An empty world passes null
  // instead, which means the page's own script world.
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
        // A script that returns nothing yields undefined, which has no JSON text: take_string
        // turns the null into an empty string, and the caller gets "null".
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
  // Carries the path and the callback through the single pointer of the C call; the lambda below
  // owns and frees it.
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
        // Pixels can be read directly only from an image surface; with another type the count
        // reported is 0.
        if (cairo_surface_get_type(shot) == CAIRO_SURFACE_TYPE_IMAGE) {
          cairo_surface_flush(shot);
          const unsigned char* data_ptr = cairo_image_surface_get_data(shot);
          const int stride = cairo_image_surface_get_stride(shot);
          // The limit is tested between rows, not within one, so the count can pass 4096: with
          // 4095 colours after one row, an 800 pixel row can bring it to 4895.
          for (int y = 0; y < cairo_image_surface_get_height(shot) && colours.size() < 4096; ++y) {
            // The stride is in bytes and may exceed four times the width, so each row is found
            // from it before being read as 32-bit pixels.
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
