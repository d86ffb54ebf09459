#include "tvl_testing/xtest_user.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace tvl_testing {
namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds; false when `timeout` passed first.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds timeout, std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace

XTestUser::XTestUser() : display_(XOpenDisplay(nullptr)) {}

XTestUser::~XTestUser() {
  if (keyboard_ != nullptr) XCloseDevice(display_, static_cast<XDevice*>(keyboard_));
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool XTestUser::use_real_keyboard() {
  if (display_ == nullptr) return false;
  if (keyboard_ != nullptr) return true;
  int opcode = 0;
  int event = 0;
  int error = 0;
  int major = 2;
  int minor = 0;
  if (!XQueryExtension(display_, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display_, &major, &minor) != Success) {
    return false;
  }
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
  for (int i = 0; i < count && keyboard_ == nullptr; ++i) {
    const XIDeviceInfo& device = devices[i];
    // The server names its XTEST devices "... XTEST keyboard".
    if (device.use != XISlaveKeyboard || std::string_view(device.name).find("XTEST") != std::string_view::npos) {
      continue;
    }
    keyboard_ = XOpenDevice(display_, static_cast<XID>(device.deviceid));
  }
  XIFreeDeviceInfo(devices);
  return keyboard_ != nullptr;
}

unsigned XTestUser::code(unsigned long keysym) const { return XKeysymToKeycode(display_, keysym); }

void XTestUser::key(unsigned long keysym, bool press) {
  if (keyboard_ != nullptr) {
    XTestFakeDeviceKeyEvent(display_, static_cast<XDevice*>(keyboard_), code(keysym),
                            press ? True : False, nullptr, 0, CurrentTime);
  } else {
    XTestFakeKeyEvent(display_, code(keysym), press ? True : False, CurrentTime);
  }
  XSync(display_, False);
}

void XTestUser::tap(unsigned long keysym) {
  key(keysym, true);
  key(keysym, false);
}

void XTestUser::move(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

void XTestUser::click(unsigned button) {
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  XSync(display_, False);
}

void XTestUser::button(unsigned button, bool press) {
  XTestFakeButtonEvent(display_, button, press ? True : False, CurrentTime);
  XSync(display_, False);
}

bool XTestUser::open_focused_window() {
  window_ = XCreateSimpleWindow(display_, XDefaultRootWindow(display_), 0, 0, 300, 200, 0, 0, 0);
  XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask | FocusChangeMask);
  // A window manager that is still starting drops the map requests that
  // reach it before it is ready, so the request is repeated until the
  // window shows.
  bool mapped = false;
  for (int attempt = 0; attempt < 20 && !mapped; ++attempt) {
    XMapRaised(display_, window_);
    mapped = wait_for_window_event(MapNotify);
  }
  if (!mapped) return false;
  return eventually(
      [&] {
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus == window_;
      },
      5s, 20ms);
}

std::vector<unsigned> XTestUser::keys_received() {
  std::vector<unsigned> codes;
  for (const Press& press : presses_received()) codes.push_back(press.code);
  return codes;
}

std::vector<XTestUser::Press> XTestUser::presses_received() {
  XSync(display_, False);
  std::vector<Press> presses;
  XEvent event;
  while (XCheckWindowEvent(display_, window_, KeyPressMask, &event)) {
    presses.push_back(Press{.code = event.xkey.keycode, .state = event.xkey.state});
  }
  return presses;
}

bool XTestUser::wait_for_window_event(int type) {
  XEvent event;
  return eventually([&] { return XCheckTypedWindowEvent(display_, window_, type, &event); }, 500ms,
                    10ms);
}

}  // namespace tvl_testing
