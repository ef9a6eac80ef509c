// What a desktop does to the program's main window, from outside the process:
//   x11_window state  -> prints "viewable", "unmapped" or "none"
//   x11_window close  -> asks the window to close (WM_DELETE_WINDOW), as a
//                        window manager's close button does
// The main window is the top-level window named "orlavine" that is at least
// 800 pixels wide (the two small panels share its name).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

Window find_main(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      XWindowAttributes attrs;
      if (std::strcmp(name, "orlavine") == 0 && XGetWindowAttributes(display, children[i], &attrs) &&
          attrs.width >= 800) {
        found = children[i];
      }
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const Window main = find_main(display);
  int code = 0;
  if (command == "state") {
    XWindowAttributes attrs;
    if (!main || !XGetWindowAttributes(display, main, &attrs)) {
      std::puts("none");
    } else {
      std::puts(attrs.map_state == IsViewable ? "viewable" : "unmapped");
    }
  } else if (command == "close" && main) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = main;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, main, False, NoEventMask, &event);
    XSync(display, False);
  } else {
    code = 2;
  }
  XCloseDisplay(display);
  return code;
}
