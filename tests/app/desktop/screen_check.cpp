// The real program on the real screen: the build's program, signed in with a
// busy week's library in a temporary home, on a virtual display with a private
// session bus (tests/desktop/run_desktop.sh). Each navigation that changes the
// page with a view transition (opening a meeting, the transcript panel, the
// settings page, closing it with Escape and with its back button, another
// meeting) is made with the pointer and the keyboard as a user makes it, found
// through the accessibility tree; then the X screen itself is read, not the web
// view's own picture, until it shows the page painted in the new state. Run at
// the window's default size and at its smallest, with or without a compositing
// manager ("plain" or "composited"). A picture of each state goes to the shots
// folder. Exit code 0 when every check passed.
//   screen_check PROGRAM SHOTS plain|composited
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "desktop/check_report.h"
#include "desktop/desktop_home.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/library_fixture.h"

// After the program's headers: Xlib defines Status, True and False as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>
#include <zlib.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orlavine::testing::check;
using orlavine::testing::Child;
using orlavine::testing::eventually;
using orlavine::testing::failures;

namespace {

// A loaded two-core machine starts the program and paints slowly; the program
// that never paints again is the fault looked for, so the wait is only a guard.
constexpr auto kPatience = 90s;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Pixels of a screen area, 0xRRGGBB.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// --- the X screen ---

class XScreen {
 public:
  XScreen() : display_(XOpenDisplay(nullptr)) {
    // Windows come and go while the tree is read (the program's start, its
    // dialogs); a request about one that just went is not a failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XScreen() {
    if (display_) XCloseDisplay(display_);
  }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;
  bool open() const { return display_ != nullptr; }

  // The main window: the top-level window named "orlavine" at least 800
  // pixels wide (the two small panels share its name), where it is on screen.
  std::optional<Rect> main_window() {
    const Window window = find_main();
    XWindowAttributes attrs;
    if (!window || !XGetWindowAttributes(display_, window, &attrs) || attrs.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return Rect{x, y, attrs.width, attrs.height};
  }

  void resize_main(int width, int height) {
    if (const Window window = find_main()) {
      XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
      XSync(display_, False);
    }
  }

  // A press and release of the first button at a point of the screen.
  void click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

  // One notch of the wheel at a point of the screen, down (towards the list's end) or up.
  void wheel(int x, int y, bool down) {
    const unsigned button = down ? 5 : 4;
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
  }

  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }

  // What the screen shows in `area`: the root window's contents, as a user sees them.
  Picture grab(const Rect& area) {
    Picture picture;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!image) return picture;
    picture.width = area.width;
    picture.height = area.height;
    picture.pixels.resize(static_cast<size_t>(area.width) * static_cast<size_t>(area.height));
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width; ++x) {
        picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(area.width) + static_cast<size_t>(x)] =
            static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
      }
    }
    XDestroyImage(image);
    return picture;
  }

  Rect root() {
    XWindowAttributes attrs;
    XGetWindowAttributes(display_, DefaultRootWindow(display_), &attrs);
    return Rect{0, 0, attrs.width, attrs.height};
  }

  // A compositing manager owns the screen's _NET_WM_CM_S0 selection.
  bool composited() {
    return XGetSelectionOwner(display_, XInternAtom(display_, "_NET_WM_CM_S0", False)) != None;
  }

 private:
  Window find_main() {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        XWindowAttributes attrs;
        if (std::string(name) == "orlavine" && XGetWindowAttributes(display_, children[i], &attrs) &&
            attrs.width >= 800) {
          found = children[i];
        }
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  Display* display_;
};

// --- pictures ---

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

bool save_png(const Picture& picture, const fs::path& path) {
  std::string raw;
  raw.reserve(picture.pixels.size() * 3 + static_cast<size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < picture.width; ++x) {
      const uint32_t p = picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)];
      raw.push_back(static_cast<char>(p >> 16));
      raw.push_back(static_cast<char>(p >> 8));
      raw.push_back(static_cast<char>(p));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK) {
    return false;
  }
  packed.resize(size);
  std::string header;
  put32(header, static_cast<uint32_t>(picture.width));
  put32(header, static_cast<uint32_t>(picture.height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  png_chunk(png, "IHDR", header);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", "");
  std::ofstream file(path, std::ios::binary);
  file << png;
  return static_cast<bool>(file);
}

// What a picture of the window says about its painting.
struct Look {
  double black = 0;    // share of pure black pixels
  double surface = 0;  // share of pixels in the page's light surface colours
  size_t colours = 0;  // distinct colours
};

Look look_at(const Picture& picture) {
  Look look;
  if (picture.pixels.empty()) return look;
  size_t black = 0, surface = 0;
  std::unordered_set<uint32_t> colours;
  for (uint32_t p : picture.pixels) {
    if (p == 0) ++black;
    // The frame, panel and sheet colours of the light theme, which fill most of every screen.
    if (p == 0xf3f1e7 || p == 0xfbfaf5 || p == 0xffffff) ++surface;
    if (colours.size() < 100000) colours.insert(p);
  }
  const double n = static_cast<double>(picture.pixels.size());
  look.black = static_cast<double>(black) / n;
  look.surface = static_cast<double>(surface) / n;
  look.colours = colours.size();
  return look;
}

// Share of pixels that differ between two pictures of one size.
double difference(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 1.0;
  size_t changed = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) changed += a.pixels[i] != b.pixels[i];
  return static_cast<double>(changed) / static_cast<double>(a.pixels.size());
}

// Painted: most of the window is the page's own surfaces, with text and
// controls on them; a window that went black or see-through is neither.
bool painted(const Look& look) { return look.black < 0.05 && look.surface > 0.4 && look.colours > 40; }

std::string describe(const Look& look) {
  char text[160];
  std::snprintf(text, sizeof text, "%.0f%% black, %.0f%% page surfaces, %zu colours", look.black * 100,
                look.surface * 100, look.colours);
  return text;
}

// --- the accessibility tree ---

std::string take(gchar* text) {
  std::string out = text == nullptr ? std::string() : std::string(text);
  g_free(text);
  return out;
}

// A text of the page in its two languages: the system's language decides,
// Portuguese where the machine has that locale, else English.
struct Name {
  std::string pt, en;
};

using NameTest = std::function<bool(const std::string&)>;

NameTest named(Name text) {
  return [text = std::move(text)](const std::string& name) { return name == text.pt || name == text.en; };
}
NameTest starting(Name text) {
  return [text = std::move(text)](const std::string& name) {
    return name.rfind(text.pt, 0) == 0 || name.rfind(text.en, 0) == 0;
  };
}

// One object of the program's tree, held while in use.
class Node {
 public:
  explicit Node(AtspiAccessible* node = nullptr) : node_(node) {}
  ~Node() {
    if (node_) g_object_unref(node_);
  }
  Node(Node&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Node& operator=(Node&& other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  explicit operator bool() const { return node_ != nullptr; }

  // Its box on the screen, once it has one.
  std::optional<Rect> box() const {
    std::optional<Rect> out;
    if (!node_) return out;
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node_)) {
      if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        if (r->width > 0 && r->height > 0) out = Rect{r->x, r->y, r->width, r->height};
        g_free(r);
      }
      g_object_unref(component);
    }
    return out;
  }
  // Scrolls the lists that hold it until it is in view, as the wheel would.
  void scroll_into_view() const {
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node_)) {
      atspi_component_scroll_to(component, ATSPI_SCROLL_TOP_EDGE, nullptr);
      g_object_unref(component);
    }
  }
  std::string text() const {
    std::string out;
    if (!node_) return out;
    if (AtspiText* text = atspi_accessible_get_text_iface(node_)) {
      out = take(atspi_text_get_text(text, 0, -1, nullptr));
      g_object_unref(text);
    }
    return out;
  }

 private:
  AtspiAccessible* node_;
};

// What one look at the program's tree found: the object, held, and whether
// every question of the walk was answered. A question left unanswered (an
// object that went away meanwhile, or a page too busy to answer) hides what
// lies below it: such a walk shows neither that an object is there nor that
// it is gone.
struct Found {
  Node node;
  bool complete = true;
};

// Calls `visit(node, depth, role, name)` for the objects of the program's
// tree, depth first, until it returns true.
Found walk_tree(const std::function<bool(AtspiAccessible*, int, const std::string&, const std::string&)>& visit) {
  AtspiAccessible* found = nullptr;
  bool complete = true;
  const auto answered = [&](GError* error) {
    if (error == nullptr) return true;
    g_error_free(error);
    complete = false;
    return false;
  };
  std::function<void(AtspiAccessible*, int)> walk = [&](AtspiAccessible* node, int depth) {
    if (found || depth > 60) return;
    GError* error = nullptr;
    const std::string role = take(atspi_accessible_get_role_name(node, &error));
    if (!answered(error)) return;
    if (visit(node, depth, role, take(atspi_accessible_get_name(node, nullptr)))) {
      found = static_cast<AtspiAccessible*>(g_object_ref(node));
      return;
    }
    const gint count = atspi_accessible_get_child_count(node, &error);
    if (!answered(error)) return;
    for (gint i = 0; i < count && !found; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
      if (!answered(error)) continue;
      if (child) {
        walk(child, depth + 1);
        g_object_unref(child);
      }
    }
  };
  AtspiAccessible* desktop = atspi_get_desktop(0);
  const gint count = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < count && !found; ++i) {
    if (AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr)) {
      if (take(atspi_accessible_get_name(app, nullptr)) == "orlavine") walk(app, 0);
      g_object_unref(app);
    }
  }
  g_object_unref(desktop);
  return Found{Node(found), complete};
}

// The first object with one of `roles` whose name passes `name_is`; with
// `shown`, the first such object that has a box on the screen, so that an
// object the page keeps without showing it does not hide one that shows.
Found find(std::initializer_list<const char*> roles, const NameTest& name_is, bool shown = false) {
  return walk_tree([&](AtspiAccessible* node, int, const std::string& role, const std::string& name) {
    if (std::find(roles.begin(), roles.end(), role) == roles.end() || !name_is(name)) return false;
    if (!shown) return true;
    g_object_ref(node);
    const bool boxed = Node(node).box().has_value();
    return boxed;
  });
}

// The program's tree, one "role: name" line per object, for a failure's report.
void print_tree() {
  walk_tree([](AtspiAccessible*, int depth, const std::string& role, const std::string& name) {
    std::printf("%s%s: %s\n", std::string(static_cast<size_t>(depth) * 2, ' ').c_str(), role.c_str(), name.c_str());
    return false;
  });
}

// Waits until the tree shows such an object (with a box on the screen).
Node wait_for(std::initializer_list<const char*> roles, const NameTest& name_is) {
  Found found;
  eventually(
      [&]() {
        found = find(roles, name_is, true);
        if (found.node) return true;
        std::this_thread::sleep_for(100ms);
        return false;
      },
      kPatience);
  return std::move(found.node);
}

// Waits until such an object holds the text `expected`.
bool wait_text(std::initializer_list<const char*> roles, const NameTest& name_is, const std::string& expected) {
  return eventually(
      [&]() {
        if (find(roles, name_is).node.text() == expected) return true;
        std::this_thread::sleep_for(100ms);
        return false;
      },
      kPatience);
}

// Waits until a whole walk of the tree finds no such object.
bool wait_gone(std::initializer_list<const char*> roles, const NameTest& name_is) {
  return eventually(
      [&]() {
        const Found found = find(roles, name_is);
        if (found.complete && !found.node) return true;
        std::this_thread::sleep_for(100ms);
        return false;
      },
      kPatience);
}

// The processes of the program's web pages: its children that WebKit started
// for them.
std::vector<pid_t> page_processes(pid_t program) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    char state = 0;
    pid_t parent = 0;
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> parent;
    if (parent == program && line.compare(open + 1, 15, "WebKitWebProces") == 0) out.push_back(std::stoi(pid));
  }
  return out;
}

// --- the run ---

struct Run {
  XScreen& screen;
  fs::path shots;
  std::string prefix;
  Picture last;  // the window as last seen painted

  // Reads the screen until the window shows the page painted, changed from
  // the last state and still (two reads alike): the new state has been drawn
  // and the transition's frames are over. Leaves a picture named `name`.
  bool expect_painted(const std::string& name, bool changed = true) {
    Look look;
    Picture now, before;
    const bool ok = eventually(
        [&]() {
          const auto window = screen.main_window();
          if (!window) return false;
          now = screen.grab(*window);
          look = look_at(now);
          const bool still = difference(now, before) < 0.002;
          before = now;
          if (painted(look) && still && (!changed || difference(now, last) > 0.01)) return true;
          std::this_thread::sleep_for(150ms);
          return false;
        },
        kPatience);
    const fs::path shot = shots / (prefix + "-" + name + ".png");
    save_png(ok ? now : screen.grab(screen.root()), shot);
    check(ok, prefix + ": " + name + ": the screen shows the page painted (" + describe(look) + "), picture " +
                  shot.string());
    if (ok) last = now;
    return ok;
  }

  // Clicks the object where it shows, once the lists holding it are scrolled to it.
  void click(std::initializer_list<const char*> roles, const NameTest& name_is, const std::string& what) {
    Node node = wait_for(roles, name_is);
    check(static_cast<bool>(node), prefix + ": " + what + " is on the page");
    if (!node) {
      print_tree();
      return;
    }
    node.scroll_into_view();
    // The list scrolls smoothly: its box is read again until it stands still.
    std::optional<Rect> box;
    const auto settle = [&]() {
      std::optional<Rect> previous;
      box.reset();
      eventually(
          [&]() {
            previous = box;
            box = node.box();
            if (box && previous && box->x == previous->x && box->y == previous->y) return true;
            std::this_thread::sleep_for(100ms);
            return false;
          },
          kPatience);
    };
    settle();
    // The engine does not always scroll an object into view when asked: the wheel over its list
    // brings it clear of the window's edges and of the player that floats over the page's foot.
    constexpr int kTopClear = 60, kFootClear = 120;
    for (int notch = 0; notch < 60 && box; ++notch) {
      const auto window = screen.main_window();
      if (!window) break;
      const int middle = box->y + box->height / 2;
      const bool below = middle > window->y + window->height - kFootClear;
      const bool above = middle < window->y + kTopClear;
      if (!below && !above) break;
      screen.wheel(box->x + box->width / 2, window->y + window->height / 2, below);
      settle();
    }
    if (box) screen.click(box->x + box->width / 2, box->y + box->height / 2);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: screen_check PROGRAM SHOTS plain|composited\n");
    return 2;
  }
  const std::string program = argv[1];
  const fs::path shots = argv[2];
  const bool composited = std::string(argv[3]) == "composited";
  orlavine::testing::start_watchdog(1200);
  fs::create_directories(shots);

  // A home whose configuration signs the user in without a keyring and puts
  // the assistant server on a port of the system's choosing.
  const fs::path home = orlavine::testing::desktop_home(
      "orlavine-screen", "mcp:\n  port: 0\naccount:\n  email: ana@example.com\n  token: screen-check-token\n");
  const auto library = orlavine::testing::put_library();
  check(library.ok(), "the library is written");
  if (!library) return 1;

  XScreen screen;
  check(screen.open(), "the display opens");
  if (!screen.open()) return 1;

  // The program's tree is read as assistive technology reads it.
  Child accessibility({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                       "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                       "variant:boolean:true"},
                      {}, home / "dbus-send.txt");
  accessibility.wait();
  if (atspi_init() < 0) {
    check(false, "the accessibility bus answers");
    return 1;
  }
  // A question to the program is answered when the program gets to it: a web
  // page busy drawing on a loaded machine can take longer than libatspi's
  // 800 ms, and a question given up on reads as an object that is not there.
  // The overall patience stays the limit.
  atspi_set_timeout(static_cast<int>(std::chrono::milliseconds(kPatience).count()), -1);

  std::optional<Child> compositor;
  if (composited) {
    compositor.emplace(std::vector<std::string>{"/usr/bin/xcompmgr"}, std::vector<std::string>{}, home / "xcompmgr.txt");
    check(eventually([&]() { return screen.composited(); }, kPatience), "a compositing manager runs");
  }

  const fs::path log = home / "stderr.txt";
  Child app({program}, {}, log);
  check(eventually([&]() { return screen.main_window().has_value(); }, kPatience), "the main window is shown");

  // The names a user reads on the page, in the interface's language: the
  // system's, Portuguese where the machine has that locale, else English.
  struct Texts {
    Name new_recording{"Nova gravação", "New recording"};
    Name title{"Título da reunião", "Meeting title"};
    Name transcript{"Transcrição", "Transcript"};
    Name close_transcript{"Fechar transcrição", "Close transcript"};
    Name settings{"Configurações", "Settings"};
    Name back{"Voltar às reuniões", "Back to meetings"};
  } const texts;
  const auto& meetings = *library;
  const Name long_title{meetings.long_meeting.title, meetings.long_meeting.title};
  const Name failed_title{meetings.failed_meeting.title, meetings.failed_meeting.title};
  struct Size {
    const char* name;
    int width, height;
  };
  bool held_once = false;
  for (const Size& size : {Size{"1100x720", 1100, 720}, Size{"820x560", 820, 560}}) {
    Run run{screen, shots, std::string(composited ? "composited" : "plain") + "-" + size.name, {}};
    screen.resize_main(size.width, size.height);
    check(eventually(
              [&]() {
                const auto window = screen.main_window();
                return window && window->width == size.width && window->height == size.height;
              },
              kPatience),
          run.prefix + ": the window has its size");
    check(static_cast<bool>(wait_for({"push button"}, starting(texts.new_recording))), run.prefix + ": the sidebar shows");
    // A state the screen no longer shows ends the round: nothing after it can be seen either.
    if (!run.expect_painted("home", false)) continue;

    run.click({"push button"}, starting(long_title), "the meeting with the long title");
    check(wait_text({"entry"}, named(texts.title), long_title.pt),
          run.prefix + ": the meeting page opens");
    if (!run.expect_painted("meeting")) continue;

    run.click({"toggle button"}, named(texts.transcript), "the transcript toggle");
    check(static_cast<bool>(wait_for({"push button"}, named(texts.close_transcript))),
          run.prefix + ": the transcript panel opens");
    if (!run.expect_painted("transcript")) continue;

    run.click({"push button"}, named(texts.settings), "the settings button");
    check(static_cast<bool>(wait_for({"heading"}, named(texts.settings))), run.prefix + ": the settings page opens");
    if (!run.expect_painted("settings")) continue;
    if (!held_once) {
      // The page as a loaded machine serves it: too busy to answer for a
      // while. A look at the tree then waits for the answers; it does not
      // read the heading as missing.
      held_once = true;
      const std::vector<pid_t> pages = page_processes(app.pid());
      check(!pages.empty(), run.prefix + ": the web pages' process is found");
      for (const pid_t page : pages) kill(page, SIGSTOP);
      std::thread release([pages]() {
        std::this_thread::sleep_for(3s);
        for (const pid_t page : pages) kill(page, SIGCONT);
      });
      const bool seen = static_cast<bool>(find({"heading"}, named(texts.settings), true).node);
      release.join();
      check(seen, run.prefix + ": the tree shows the settings page while its page is slow to answer");
    }
    screen.key(XK_Escape);
    check(wait_gone({"heading"}, named(texts.settings)), run.prefix + ": Escape closes the settings page");
    if (!run.expect_painted("settings-closed")) continue;

    run.click({"push button"}, named(texts.settings), "the settings button");
    check(static_cast<bool>(wait_for({"heading"}, named(texts.settings))), run.prefix + ": the settings page opens again");
    if (!run.expect_painted("settings-again")) continue;
    run.click({"push button"}, starting(texts.back), "the back button");
    check(wait_gone({"heading"}, named(texts.settings)), run.prefix + ": the back button closes the settings page");
    if (!run.expect_painted("back-to-meetings")) continue;

    run.click({"push button"}, starting(failed_title), "the meeting that failed in part");
    check(wait_text({"entry"}, named(texts.title), failed_title.pt),
          run.prefix + ": the failed meeting's page opens");
    run.expect_painted("failed-meeting");
  }

  if (failures > 0) {
    std::ifstream in(log);
    std::printf("--- program's standard error\n%s", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return failures == 0 ? 0 : 1;
}
