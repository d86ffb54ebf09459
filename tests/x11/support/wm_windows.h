#pragma once

// The program's top-level windows as another client of the display sees
// them through the window manager: found by title, shown or not, focused or
// not, and the requests a person's clicks on a task list or a close button
// send. Include after the X headers.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tvl_x11_test {

// The window's UTF-8 title (_NET_WM_NAME), which holds titles that are not
// Latin-1 whole; empty when it has none.
inline std::string utf8_title(Display* dpy, ::Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0;
  unsigned long after = 0;
  unsigned char* name = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &n, &after, &name) == Success &&
      name != nullptr) {
    out.assign(reinterpret_cast<char*>(name), n);
    XFree(name);
  }
  return out;
}

// The 32-bit values of `window`'s property `name` of type `type`, as Xlib
// hands them out (longs); empty when it has none.
inline std::vector<unsigned long> property_values(Display* dpy, ::Window window, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, 1024, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

// A CARDINAL property of `window` (_NET_WM_PID, _NET_WM_DESKTOP), as its
// 32 bits; none when the window has none.
inline std::optional<unsigned long> window_cardinal(Display* dpy, ::Window window, const char* property) {
  const auto values = property_values(dpy, window, property, XA_CARDINAL);
  if (values.size() != 1) return std::nullopt;
  return values.front() & 0xFFFFFFFFul;
}

// The process that says it owns `window` (_NET_WM_PID); 0 when none does.
inline long window_pid(Display* dpy, ::Window window) {
  return static_cast<long>(window_cardinal(dpy, window, "_NET_WM_PID").value_or(0));
}

// The windows the window manager lists on the root window under `property`:
// "_NET_CLIENT_LIST" (the clients, in the order they came),
// "_NET_CLIENT_LIST_STACKING" (bottom to top), "_NET_ACTIVE_WINDOW" (the
// one with the keys).
inline std::vector<::Window> root_windows(Display* dpy, const char* property) {
  const auto values = property_values(dpy, DefaultRootWindow(dpy), property, XA_WINDOW);
  return {values.begin(), values.end()};
}

// The window with the keys, as the window manager says; 0 when none.
inline ::Window active_window(Display* dpy) {
  const auto active = root_windows(dpy, "_NET_ACTIVE_WINDOW");
  return active.empty() ? 0 : active.front();
}

// Whether the window manager keeps `window` above the others
// (_NET_WM_STATE_ABOVE).
inline bool kept_above(Display* dpy, ::Window window) {
  const auto states = property_values(dpy, window, "_NET_WM_STATE", XA_ATOM);
  return std::ranges::find(states, XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False)) != states.end();
}

// The top-level client window whose title is `title`, searched through the
// window manager's client list; with `pid`, only one of that process (the
// test's own process and earlier programs may have windows of the same
// title on the display). 0 when there is none.
inline ::Window find_window(Display* dpy, const std::string& title, long pid = 0) {
  for (const ::Window window : root_windows(dpy, "_NET_CLIENT_LIST")) {
    if (pid != 0 && window_pid(dpy, window) != pid) continue;
    char* name = nullptr;
    bool found = false;
    if (XFetchName(dpy, window, &name) && name != nullptr) {
      found = title == name;
      XFree(name);
    }
    if (found || utf8_title(dpy, window) == title) return window;
  }
  return 0;
}

inline bool viewable(Display* dpy, ::Window window) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(dpy, window, &attrs) && attrs.map_state == IsViewable;
}

// Whether the keyboard goes to `window`: the focus is on it or on a window
// inside it (GTK gives the focus to a small window of its own inside each
// top-level window).
inline bool has_focus(Display* dpy, ::Window window) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  const ::Window root = DefaultRootWindow(dpy);
  while (focus != 0 && focus != root && focus != PointerRoot) {
    if (focus == window) return true;
    ::Window parent = 0;
    ::Window top = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, focus, &top, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  return false;
}

// Sends the window manager the request `message` about `window`, with
// `first` and `second` as its first two values.
inline void ask_window_manager(Display* dpy, ::Window window, const char* message, long first,
                               long second) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy, message, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = second;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(dpy);
}

// Closes `window` as its close button does (source 2: a person's action).
inline void close_window(Display* dpy, ::Window window) {
  ask_window_manager(dpy, window, "_NET_CLOSE_WINDOW", CurrentTime, 2);
}

// Brings `window` to the front with the keyboard, as a task list does.
inline void activate(Display* dpy, ::Window window) {
  ask_window_manager(dpy, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
}

// The windows shown over the others without the window manager (a menu, a
// list opened from a page), top first. Only those a person can see: GTK
// keeps small windows of its own mapped off the screen's edge, and those
// that take input only are drawn nowhere.
inline std::vector<::Window> shown_popups(Display* dpy) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  std::vector<::Window> shown;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) == 0) return shown;
  const int screen_width = DisplayWidth(dpy, DefaultScreen(dpy));
  const int screen_height = DisplayHeight(dpy, DefaultScreen(dpy));
  for (unsigned i = count; i-- > 0;) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(dpy, children[i], &attrs) == 0 || !attrs.override_redirect ||
        attrs.map_state != IsViewable || attrs.c_class != InputOutput) {
      continue;
    }
    if (attrs.x + attrs.width <= 0 || attrs.y + attrs.height <= 0 || attrs.x >= screen_width ||
        attrs.y >= screen_height) {
      continue;
    }
    shown.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return shown;
}

}  // namespace tvl_x11_test
