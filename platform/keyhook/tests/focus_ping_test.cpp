// The focused application's ping asked about windows that are gone or go
// while it asks. Windows are other programs' and close when they like; the
// ping must say so, and never end the program with an X error.
#include <gtest/gtest.h>

#include "x11/focus_ping.h"
// X headers after gtest (their None and Bool macros break it) and after the
// hook's event kinds, which Xlib's event-type macros would turn into numbers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease

#include <chrono>
#include <string>
#include <thread>

namespace keyhook::x11 {
namespace {

using namespace std::chrono_literals;

// Another program's windows, on a connection of their own; none of them
// answers a ping, as an application that reads no events.
class PingedProgram {
 public:
  PingedProgram() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    root_ = XDefaultRootWindow(display_);
    ping_ = XInternAtom(display_, "_NET_WM_PING", False);
  }
  ~PingedProgram() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  PingedProgram(const PingedProgram&) = delete;
  PingedProgram& operator=(const PingedProgram&) = delete;

  bool connected() const { return display_ != nullptr; }
  // A window under `parent` (the root when none); it takes pings when
  // `pinged`.
  Window open(bool pinged, Window parent = 0) {
    const Window window = XCreateSimpleWindow(display_, parent != 0 ? parent : root_, 0, 0, 50, 50, 0, 0, 0);
    if (pinged) XSetWMProtocols(display_, window, &ping_, 1);
    XSync(display_, False);
    return window;
  }
  void close(Window window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window root_ = 0;
  Atom ping_ = 0;
};

// The window asked about, gone before the question or on its way: each
// request of the ping may be the first to meet a window that is no more.
TEST(FocusPingTest, AWindowGoneBeforeOrWhileItIsAskedIsAnsweredGone) {
  PingedProgram program;
  ASSERT_TRUE(program.connected());
  FocusPing ping("");
  struct Case {
    const char* name;
    // Opens the windows and closes what goes before the question; the
    // window asked.
    Window (*before)(PingedProgram&);
    WindowAnswer answer;
  };
  const Case cases[] = {
      {"one that took pings, closed",
       [](PingedProgram& p) {
         const Window window = p.open(true);
         p.close(window);
         return window;
       },
       WindowAnswer::Gone},
      {"one inside a window that took pings, both closed",
       [](PingedProgram& p) {
         const Window top = p.open(true);
         const Window inner = p.open(false, top);
         p.close(top);
         return inner;
       },
       WindowAnswer::Gone},
      {"one that never took pings, closed",
       [](PingedProgram& p) {
         const Window window = p.open(false);
         p.close(window);
         return window;
       },
       WindowAnswer::Gone},
      {"one that takes none, open", [](PingedProgram& p) { return p.open(false); }, WindowAnswer::CannotAsk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Window asked = c.before(program);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ping.ask_window(static_cast<xcb_window_t>(asked), 5s), c.answer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "waited on a window that cannot answer";
  }
  // Closed while the ping waits for its answer: said at once, not after
  // the limit as if the application were busy.
  const Window closing = program.open(true);
  std::thread closer([&] {
    std::this_thread::sleep_for(200ms);
    program.close(closing);
  });
  const auto start = std::chrono::steady_clock::now();
  const WindowAnswer answer = ping.ask_window(static_cast<xcb_window_t>(closing), 10s);
  const auto waited = std::chrono::steady_clock::now() - start;
  closer.join();
  EXPECT_EQ(answer, WindowAnswer::Gone);
  EXPECT_LT(waited, 5s);
  // The same ping asks on afterwards: a window that stays and does not
  // answer keeps it the limit.
  const Window silent = program.open(true);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(ping.ask_window(static_cast<xcb_window_t>(silent), 150ms), WindowAnswer::Busy);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 149ms);
}

}  // namespace
}  // namespace keyhook::x11
