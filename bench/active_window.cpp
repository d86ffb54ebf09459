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
#include "x_client.h"

namespace {

using namespace std::chrono_literals;

// `count` mapped top-level windows of one client, each saying which process
// and class it belongs to; the window manager focuses the last one.
class OtherWindows {
 public:
  explicit OtherWindows(int count) {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    constexpr std::string_view kClass("editor\0Editor", sizeof("editor\0Editor"));
    for (int i = 0; i < count; ++i) {
      client_.add_window(static_cast<std::int16_t>(10 + i % 40), static_cast<std::int16_t>(10 + i % 30), pid, kClass,
                         "document " + std::to_string(i) + ".txt – Editor");
    }
  }

 private:
  XClient client_;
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
