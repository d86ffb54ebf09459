// The capture's window query on an X display of its own (Xvfb with
// openbox) holding 20, 100 or 300 top-level windows of another client: the
// real X11 workspace reads the window manager's list, each window's frame,
// process id, class, title and states, and the query orders, tests and
// filters them as the running-applications list asks (no elements).
// Reported in milliseconds per query; the 300-window query should take
// under 50 ms.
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
#include "tavrel_lib/capture/running_apps.h"
#include "tavrel_lib/capture/window_query.h"
#include "tvl_testing/xvfb_display.h"

namespace {

using namespace std::chrono_literals;

// `count` mapped top-level windows of one client, each with its process,
// class and title.
class OtherWindows {
 public:
  explicit OtherWindows(int count) : c_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_atom_t pid_atom = atom("_NET_WM_PID");
    const xcb_atom_t name_atom = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    for (int i = 0; i < count; ++i) {
      const xcb_window_t window = xcb_generate_id(c_);
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(10 + i % 40),
                        static_cast<std::int16_t>(10 + i % 30), 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, 0, nullptr);
      const auto pid = static_cast<std::uint32_t>(40000 + i % 25);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, pid_atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
      const std::string wm_class = "app" + std::to_string(i % 25) + '\0' + "App" + std::to_string(i % 25) + '\0';
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
      const std::string title = "document " + std::to_string(i) + ".txt – Editor";
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, name_atom, utf8, 8,
                          static_cast<std::uint32_t>(title.size()), title.data());
      xcb_map_window(c_, window);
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
};

tvl_testing::XvfbDisplay& display() { return tvl_testing::process_display(); }

void BM_WindowQuery(benchmark::State& state) {
  if (display().name().empty()) {
    state.SkipWithError("no X display");
    return;
  }
  const auto count = static_cast<std::size_t>(state.range(0));
  auto desktop = desktop::create_desktop(desktop::Backend::X11);
  pixgrab::Monitor monitor;
  monitor.width = 1920;
  monitor.height = 1080;
  monitor.is_primary = true;
  const tavrel_lib::capture::WindowLayer windows(
      *desktop.workspace, [&] { return std::vector<pixgrab::Monitor>{monitor}; }, nullptr);
  OtherWindows others(static_cast<int>(count));
  // The window manager has framed every one of them.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (windows.list_window_ids().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      state.SkipWithError("the window manager did not list every window");
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::size_t listed = 0;
  for (auto _ : state) {
    auto nodes = windows.query(tavrel_lib::capture::running_apps_query());
    listed = nodes ? nodes->size() : 0;
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["windows"] = static_cast<double>(listed);
}
BENCHMARK(BM_WindowQuery)->Arg(20)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
