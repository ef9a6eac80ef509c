// What a desktop does to the program's main window, from outside the process:
//   x11_window state  -> prints "viewable", "unmapped" or "none"
//   x11_window close  -> asks the window to close (WM_DELETE_WINDOW), as a
//                        window manager's close button does
//   x11_window clipboard -> prints the clipboard's text
// The main window is the top-level window named "orlavine" that is at least
// 800 pixels wide (the two small panels share its name).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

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

// Asks the clipboard's owner for its text and prints it; false when nobody answers.
bool print_clipboard(Display* display) {
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom target = XInternAtom(display, "X11_WINDOW_CLIP", False);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(display, clipboard, utf8, target, window, CurrentTime);
  XFlush(display);
  for (int waited = 0; waited < 500; ++waited) {
    XEvent event;
    if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
      if (event.xselection.property == None) return false;
      Atom type;
      int format;
      unsigned long count = 0, left = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display, window, target, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count, &left,
                         &data);
      if (data) {
        std::fwrite(data, 1, count, stdout);
        std::fputc('\n', stdout);
        XFree(data);
      }
      return true;
    }
    usleep(10000);
  }
  return false;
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
  } else if (command == "clipboard") {
    code = print_clipboard(display) ? 0 : 1;
  } else {
    code = 2;
  }
  XCloseDisplay(display);
  return code;
}
