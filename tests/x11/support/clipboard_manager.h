#pragma once

// xfsettingsd, a desktop's clipboard manager that answers the freedesktop
// clipboard manager's SAVE_TARGETS, with its settings daemon on the test's
// session bus (set DBUS_SESSION_BUS_ADDRESS first) and its settings under
// a folder of the test's. Its keyboard settings would set the display's
// key repeat to a desktop's: the test's is given back once it is up. The
// test target defines XFCONFD_BINARY.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"

namespace tvl_x11_test {

class ClipboardManager {
 public:
  explicit ClipboardManager(const std::filesystem::path& dir) {
    using namespace std::chrono_literals;
    const std::vector<std::string> env{"XDG_CONFIG_HOME=" + (dir / "manager-config").string()};
    Display* display = XOpenDisplay(nullptr);
    unsigned delay = 0;
    unsigned interval = 0;
    const bool repeat_read = display != nullptr && XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval);
    settings_.emplace(std::vector<std::string>{XFCONFD_BINARY},
                      tvl_testing::ChildProcess::Options{.env = env, .output_file = (dir / "xfconfd.out").string()});
    manager_.emplace(std::vector<std::string>{"xfsettingsd", "--no-daemon"},
                     tvl_testing::ChildProcess::Options{.env = env, .output_file = (dir / "manager.out").string()});
    started_ = tvl_testing::eventually([] { return owner("CLIPBOARD_MANAGER") != 0; }, 30s);
    if (display == nullptr) return;
    if (repeat_read) {
      // Its other settings are applied about the same time as it takes
      // the selection: given back until they stay.
      for (int i = 0; i < 20; ++i) {
        unsigned now_delay = 0;
        unsigned now_interval = 0;
        XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &now_delay, &now_interval);
        if (now_delay != delay || now_interval != interval) {
          XkbSetAutoRepeatRate(display, XkbUseCoreKbd, delay, interval);
          XSync(display, False);
        }
        std::this_thread::sleep_for(50ms);
      }
    }
    XCloseDisplay(display);
  }
  ~ClipboardManager() {
    using namespace std::chrono_literals;
    manager_.reset();
    // Its selection goes with it: what comes next starts without one.
    (void)tvl_testing::eventually([] { return owner("CLIPBOARD_MANAGER") == 0; }, 10s);
  }
  ClipboardManager(const ClipboardManager&) = delete;
  ClipboardManager& operator=(const ClipboardManager&) = delete;

  bool started() const { return started_; }
  // Whether it holds the clipboard now.
  static bool holds_clipboard() {
    const auto manager = owner("CLIPBOARD_MANAGER");
    return manager != 0 && owner("CLIPBOARD") == manager;
  }
  // The owner of an X selection now; 0 for none.
  static unsigned long owner(const char* selection) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0;
    const unsigned long window = XGetSelectionOwner(display, XInternAtom(display, selection, False));
    XCloseDisplay(display);
    return window;
  }

 private:
  std::optional<tvl_testing::ChildProcess> settings_;  // before the manager, which reads it at its start
  std::optional<tvl_testing::ChildProcess> manager_;
  bool started_ = false;
};

}  // namespace tvl_x11_test
