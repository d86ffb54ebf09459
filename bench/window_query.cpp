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
#include "x_client.h"

namespace {

using namespace std::chrono_literals;

// `count` mapped top-level windows of one client, of 25 programs.
class OtherWindows {
 public:
  explicit OtherWindows(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string wm_class = "app" + std::to_string(i % 25) + '\0' + "App" + std::to_string(i % 25) + '\0';
      client_.add_window(static_cast<std::int16_t>(10 + i % 40), static_cast<std::int16_t>(10 + i % 30),
                         static_cast<std::uint32_t>(40000 + i % 25), wm_class,
                         "document " + std::to_string(i) + ".txt – Editor");
    }
  }

 private:
  XClient client_;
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
