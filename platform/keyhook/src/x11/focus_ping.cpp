#include "x11/focus_ping.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "orvane_utils/log.h"

namespace keyhook::x11 {
namespace {

constexpr std::string_view kPingTarget = "keyhook::x11";

bool takes_pings(Display* dpy, Window window, Atom ping) {
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(dpy, window, &protocols, &count) == 0) return false;
  const bool found = std::find(protocols, protocols + count, ping) != protocols + count;
  XFree(protocols);
  return found;
}

}  // namespace

FocusPing::FocusPing(std::string display_name) : display_name_(std::move(display_name)) {}

bool FocusPing::connect() {
  if (display_) return true;
  DisplayPtr display = open_display(display_name_);
  if (!display) return false;
  protocols_ = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  ping_ = XInternAtom(display.get(), "_NET_WM_PING", False);
  display_ = std::move(display);
  return true;
}

Window FocusPing::pinged_window() {
  Display* dpy = display_.get();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  const Window root = XDefaultRootWindow(dpy);
  // Focus on the root or following the pointer names no application.
  for (Window window = focus; window != None && window != PointerRoot && window != root;) {
    if (takes_pings(dpy, window, ping_)) return window;
    Window parent = None;
    Window found_root = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, window, &found_root, &parent, &children, &count) == 0) return None;
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return None;
}

FocusedAnswer FocusPing::ask(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  if (!connect()) return FocusedAnswer::CannotAsk;
  Display* dpy = display_.get();
  const Window window = pinged_window();
  if (window == None) return FocusedAnswer::CannotAsk;
  // The answer goes to the root window, to clients that watch its
  // children's changes (the window manager among them). Watched only while
  // waiting: the news of every window, unread between questions, would
  // pile up in the server.
  const Window root = XDefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  const FocusedAnswer answer = ping_and_wait(window, limit);
  XSelectInput(dpy, root, NoEventMask);
  XSync(dpy, True);  // and drops what came meanwhile
  if (answer == FocusedAnswer::Busy) {
    orvane_utils::log::debug(
        kPingTarget, "[Keyhook] the focused application gave no answer within {}ms", limit.count());
  }
  return answer;
}

FocusedAnswer FocusPing::ping_and_wait(Window window, std::chrono::milliseconds limit) {
  Display* dpy = display_.get();
  const long stamp = next_stamp_++;
  XEvent question{};
  question.xclient.type = ClientMessage;
  question.xclient.window = window;
  question.xclient.message_type = protocols_;
  question.xclient.format = 32;
  question.xclient.data.l[0] = static_cast<long>(ping_);
  question.xclient.data.l[1] = stamp;
  question.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(dpy, window, False, NoEventMask, &question);
  XFlush(dpy);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == ClientMessage && event.xclient.message_type == protocols_ &&
          event.xclient.data.l[0] == static_cast<long>(ping_) && event.xclient.data.l[1] == stamp) {
        return FocusedAnswer::Answered;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{ConnectionNumber(dpy), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
  }
  return FocusedAnswer::Busy;
}

}  // namespace keyhook::x11
