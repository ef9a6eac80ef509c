// The web view's tooltip around a click, on a real (virtual) display: the page's tooltip shows under
// the pointer; after a press it stays away until the pointer moves again (a click that opens a page
// over the element, as the settings gear does, would otherwise show the old element's tooltip late
// over the new page, where it stayed); once the pointer moves, tooltips come back. Each step waits
// for what the previous one stands for (the page saw the press, the web view learnt the text), never
// for a fixed time. Run under Xvfb and a private session bus (run_desktop.sh). Exit code 0 when
// every check passed.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "context/context.h"
#include "desktop/app_on_desktop.h"
#include "desktop/check_report.h"
#include "platform/linux/gtk_shell.h"

// After the program's headers: Xlib defines Status, True and False as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace orlavine::platform;
namespace fs = std::filesystem;
using orlavine::testing::check;
using orlavine::testing::eventually;
using orlavine::testing::failures;

namespace {

constexpr auto kPatience = std::chrono::seconds(60);

struct ViewPlace {
  GtkWidget* view = nullptr;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
};

// The main window's web view and where it lies on the screen.
ViewPlace main_view() {
  ViewPlace place;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    if (!child || !WEBKIT_IS_WEB_VIEW(child) || !gtk_widget_get_mapped(window)) continue;
    GtkAllocation box;
    gtk_widget_get_allocation(child, &box);
    if (box.width < 800) continue;
    gdk_window_get_origin(gtk_widget_get_window(child), &place.x, &place.y);
    place.view = child;
    place.width = box.width;
    place.height = box.height;
  }
  g_list_free(windows);
  return place;
}

// Whether the web view would show a tooltip at a point now, as GTK asks it when its delay ends.
bool offers_tooltip(GtkShell& shell, GtkWidget* view, int x, int y) {
  return orlavine::testing::on_window_thread<bool>(shell, [view, x, y]() {
    GtkTooltip* tooltip = GTK_TOOLTIP(g_object_new(GTK_TYPE_TOOLTIP, nullptr));
    gboolean shown = FALSE;
    g_signal_emit_by_name(view, "query-tooltip", x, y, FALSE, tooltip, &shown);
    g_object_unref(tooltip);
    return shown == TRUE;
  });
}

void drive(GtkShell& shell) {
  using orlavine::testing::in_page;
  using orlavine::testing::page_shows;
  // A titled box over the whole page: whatever lies under the pointer has a tooltip.
  check(page_shows(shell, "document.getElementById('root')?.childElementCount > 0"), "the page renders");
  check(static_cast<bool>(in_page(shell,
                                  "const box = document.createElement('div'); box.title = 'Configurações'; "
                                  "box.style.cssText = 'position:fixed;inset:0;z-index:2147483647'; "
                                  "window.__presses = 0; box.addEventListener('mousedown', () => { window.__presses += 1; }); "
                                  "document.body.append(box); return true;")),
        "a titled box covers the page");
  const ViewPlace place = orlavine::testing::on_window_thread<ViewPlace>(shell, main_view);
  check(place.view != nullptr, "the main window's web view is found");
  if (!place.view) return;

  Display* display = XOpenDisplay(nullptr);
  check(display != nullptr, "the display opens");
  if (!display) return;
  const int cx = place.width / 2, cy = place.height / 2;
  XTestFakeMotionEvent(display, -1, place.x + cx, place.y + cy, CurrentTime);
  XSync(display, False);
  check(eventually([&]() { return offers_tooltip(shell, place.view, cx, cy); }, kPatience),
        "the page's tooltip shows under the pointer");

  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  check(page_shows(shell, "window.__presses >= 1"), "the page gets the press");
  check(!offers_tooltip(shell, place.view, cx, cy), "no tooltip after the press while the pointer stays");

  XTestFakeMotionEvent(display, -1, place.x + cx + 1, place.y + cy, CurrentTime);
  XSync(display, False);
  check(eventually([&]() { return offers_tooltip(shell, place.view, cx + 1, cy); }, kPatience),
        "the tooltip comes back once the pointer moves");
  XCloseDisplay(display);
}

}  // namespace

int main() {
  const fs::path home = orlavine::testing::desktop_home("orlavine-tooltip");
  GtkShellOptions options = orlavine::testing::embedded_ui_options();
  options.config_dir = home / "state";
  fs::create_directories(options.config_dir);
  GtkShell shell(orlavine::context::app_context().shell_config(), options);
  shell.on_ready([&] { (void)shell.show("main"); });
  orlavine::testing::start_watchdog(200);

  std::thread driver;
  bool started = false;
  shell.on_page_loaded([&](const std::string& label, const std::string&) {
    if (label != "main" || started) return;
    started = true;
    driver = std::thread([&] {
      drive(shell);
      shell.post([&] { shell.exit(failures == 0 ? 0 : 1); });
    });
  });

  const int code = shell.run({"orlavine"});
  if (driver.joinable()) driver.join();
  std::error_code ec;
  fs::remove_all(home, ec);
  std::printf("%s (%d failed)\n", code == 0 && failures == 0 ? "passed" : "failed", failures);
  return failures == 0 ? code : 1;
}
