#include "tvl_testing/xvfb_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
                                 options.record ? "+extension" : "-extension", "RECORD",
                                 options.shared_memory ? "+extension" : "-extension", "MIT-SHM"},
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

int XvfbDisplay::window_manager_pid() const {
  return window_manager_ != nullptr ? window_manager_->pid() : 0;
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

bool XvfbDisplay::set_monitors(const std::vector<Area>& monitors, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
  };
  if (name_.empty() || monitors.empty()) return fail("no display or no monitors");
  Display* dpy = XOpenDisplay(name_.c_str());
  if (dpy == nullptr) return fail("no connection to " + name_);
  const ::Window root = DefaultRootWindow(dpy);
  XRRScreenResources* resources = XRRGetScreenResources(dpy, root);
  if (resources == nullptr || resources->noutput < 1) {
    if (resources != nullptr) XRRFreeScreenResources(resources);
    XCloseDisplay(dpy);
    return fail("the server has no output");
  }
  // The first monitor takes the server's one output, which replaces the
  // monitor the server made for it; the others are outputless areas.
  RROutput output = resources->outputs[0];
  XRRMonitorInfo* info = XRRAllocateMonitor(dpy, 1);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Area& a = monitors[i];
    const std::string name = "AREA-" + std::to_string(i + 1);
    info->name = XInternAtom(dpy, name.c_str(), False);
    info->primary = i == 0 ? True : False;
    info->automatic = False;
    info->x = a.x;
    info->y = a.y;
    info->width = a.width;
    info->height = a.height;
    // About 96 dots per inch.
    info->mwidth = a.width * 254 / 960;
    info->mheight = a.height * 254 / 960;
    info->noutput = i == 0 ? 1 : 0;
    info->outputs = i == 0 ? &output : nullptr;
    XRRSetMonitor(dpy, root, info);
  }
  info->outputs = nullptr;
  XRRFreeMonitors(info);
  XRRFreeScreenResources(resources);
  int count = 0;
  XRRMonitorInfo* now = XRRGetMonitors(dpy, root, True, &count);
  if (now != nullptr) XRRFreeMonitors(now);
  XCloseDisplay(dpy);
  if (count != static_cast<int>(monitors.size())) {
    return fail("the server reports " + std::to_string(count) + " monitors");
  }
  return true;
}

XvfbDisplay* XvfbDisplay::shared() { return g_shared; }
void XvfbDisplay::set_shared(XvfbDisplay* display) { g_shared = display; }

XvfbDisplay& process_display() {
  static XvfbDisplay xvfb;
  static const bool started = [] {
    std::string error;
    const bool ok = xvfb.start({}, &error);
    if (!ok) std::fprintf(stderr, "Xvfb did not start: %s\n", error.c_str());
    return ok;
  }();
  (void)started;
  return xvfb;
}

}  // namespace tvl_testing
