// The foreground query that the focus hand-back polls every 20 ms, on an X
// display of its own (Xvfb with openbox) holding 20 or 200 other top-level
// windows: the real X11 workspace reads the active window, its process id,
// class, title and executable path. Reported in microseconds per query;
// it should stay well under 2 ms so the polling interval holds.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "tavrel_lib/focus/foreground_window.h"
#include "tvl_testing/xvfb_display.h"

namespace {

using namespace std::chrono_literals;

// `count` mapped top-level windows of one client, each saying which process
// and class it belongs to; the window manager focuses the last one.
class OtherWindows {
 public:
  explicit OtherWindows(int count) : c_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_atom_t pid_atom = atom("_NET_WM_PID");
    const xcb_atom_t name_atom = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const char wm_class[] = "editor\0Editor";
    for (int i = 0; i < count; ++i) {
      const xcb_window_t window = xcb_generate_id(c_);
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(10 + i % 40),
                        static_cast<std::int16_t>(10 + i % 30), 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, 0, nullptr);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, pid_atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          sizeof(wm_class), wm_class);
      const std::string title = "document " + std::to_string(i) + ".txt – Editor";
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, name_atom, utf8, 8,
                          static_cast<std::uint32_t>(title.size()), title.data());
      xcb_map_window(c_, window);
      windows_.push_back(window);
    }
    xcb_flush(c_);
  }
  ~OtherWindows() { xcb_disconnect(c_); }
  OtherWindows(const OtherWindows&) = delete;
  OtherWindows& operator=(const OtherWindows&) = delete;

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }

  xcb_connection_t* c_;
  std::vector<xcb_window_t> windows_;
};

tvl_testing::XvfbDisplay& display() { return tvl_testing::process_display(); }

void BM_GetActiveWindow(benchmark::State& state) {
  if (display().name().empty()) {
    state.SkipWithError("no X display");
    return;
  }
  auto desktop = desktop::create_desktop(desktop::Backend::X11);
  OtherWindows windows(static_cast<int>(state.range(0)));
  // The window manager has framed and focused one of them.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!tavrel_lib::focus::is_pid_active(*desktop.workspace, ::getpid())) {
    if (std::chrono::steady_clock::now() > deadline) {
      state.SkipWithError("no window came to the front");
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  for (auto _ : state) {
    auto window = tavrel_lib::focus::get_active_window(*desktop.workspace);
    benchmark::DoNotOptimize(window);
  }
}
BENCHMARK(BM_GetActiveWindow)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
