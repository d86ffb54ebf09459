#include "tvl_testing/xvfb_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tvl_testing/child_process.h"

namespace tvl_testing {
namespace {

XvfbDisplay* g_shared = nullptr;

// Reads the display number that Xvfb writes to -displayfd once it accepts
// clients.
std::string read_display_number(int fd, std::chrono::milliseconds timeout) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 100);
    if (r <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) {
      number.resize(number.find('\n'));
      return number;
    }
  }
  return {};
}

bool window_manager_running(const std::string& name) {
  Display* dpy = XOpenDisplay(name.c_str());
  if (dpy == nullptr) return false;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
  bool found = false;
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success) {
      found = count == 1;
      if (data != nullptr) XFree(data);
    }
  }
  XCloseDisplay(dpy);
  return found;
}

}  // namespace

XvfbDisplay::XvfbDisplay() = default;
XvfbDisplay::~XvfbDisplay() { stop(); }

bool XvfbDisplay::start(const Options& options, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error != nullptr) *error = message;
    stop();
    return false;
  };
  if (server_) return fail("already running");

  int fds[2];
  if (::pipe(fds) != 0) return fail("pipe failed");
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  try {
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 screen, "-nolisten", "tcp", "-noreset",
                                 options.record ? "+extension" : "-extension", "RECORD"},
        ChildProcess::Options{{}, "/dev/null"});
  } catch (const std::exception& e) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(e.what());
  }
  ::close(fds[1]);
  const std::string number = read_display_number(fds[0], std::chrono::seconds(20));
  ::close(fds[0]);
  if (number.empty()) return fail("Xvfb did not report a display number");
  name_ = ":" + number;
  // The number comes when the server listens; on a loaded machine the first
  // connection can still fail for a moment.
  const auto connect_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (Display* dpy = XOpenDisplay(name_.c_str())) {
      XCloseDisplay(dpy);
      break;
    }
    if (std::chrono::steady_clock::now() >= connect_deadline || !server_->running()) {
      return fail("no connection to Xvfb on " + name_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  if (const char* old = std::getenv("DISPLAY")) {
    had_display_ = true;
    previous_display_ = old;
  }
  ::setenv("DISPLAY", name_.c_str(), 1);

  if (options.window_manager) {
    window_manager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"openbox", "--sm-disable"},
        ChildProcess::Options{{"DISPLAY=" + name_}, "/dev/null"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!window_manager_running(name_)) {
      if (std::chrono::steady_clock::now() >= deadline || !window_manager_->running()) {
        return fail("openbox did not start on " + name_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // openbox announces itself a moment before it handles map requests; a
    // window mapped in that moment would never show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return true;
}

void XvfbDisplay::stop() {
  window_manager_.reset();
  server_.reset();
  if (!name_.empty()) {
    if (had_display_) {
      ::setenv("DISPLAY", previous_display_.c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  name_.clear();
  had_display_ = false;
}

XvfbDisplay* XvfbDisplay::shared() { return g_shared; }
void XvfbDisplay::set_shared(XvfbDisplay* display) { g_shared = display; }

}  // namespace tvl_testing
