// One sample of the colour picker, the colour under the pointer, on an X
// display of its own split into two 960x1080 monitors side by side: the
// pointer on the monitor at the origin and on the one beside it. The
// picker takes twenty samples a second while the capture overlay is up;
// beside it, the registry's 1x1 region, which on the monitor beside the
// origin crops a whole-monitor image. Target: a sample under 2 ms on
// either monitor.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "pixgrab/x11_screens.h"
#include "targets.h"
#include "tavrel_lib/capture/colour_picker.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tvl_testing/xvfb_display.h"

#include <X11/Xlib.h>

namespace {

using namespace tavrel_lib::capture;

struct Desk {
  tvl_testing::XvfbDisplay display;
  Display* pointer = nullptr;
  std::shared_ptr<pixgrab::X11Screens> screens;
  std::unique_ptr<scap_wrapper::MonitorRegistry> registry;

  ~Desk() {
    registry.reset();
    if (pointer != nullptr) XCloseDisplay(pointer);
  }
  void warp(int x, int y) const {
    XWarpPointer(pointer, None, DefaultRootWindow(pointer), 0, 0, 0, 0, x, y);
    XSync(pointer, False);
  }
};

// Started on first use and kept for the run.
Desk* desk() {
  static std::unique_ptr<Desk> d = [] {
    auto made = std::make_unique<Desk>();
    std::string error;
    if (!made->display.start({.width = 1920, .height = 1080, .window_manager = false}, &error) ||
        !made->display.set_monitors({{0, 0, 960, 1080}, {960, 0, 960, 1080}}, &error)) {
      return std::unique_ptr<Desk>();
    }
    auto opened = pixgrab::X11Screens::open({.display = made->display.name()});
    made->pointer = XOpenDisplay(made->display.name().c_str());
    if (!opened || made->pointer == nullptr) return std::unique_ptr<Desk>();
    made->screens = std::shared_ptr<pixgrab::X11Screens>(std::move(*opened));
    made->registry = std::make_unique<scap_wrapper::MonitorRegistry>(
        made->screens,
        std::make_shared<scap_wrapper::ScreenCapturePermission>([s = made->screens] { return s->monitors(); }));
    return made;
  }();
  return d.get();
}

// range(0): 0 the monitor at the origin, 1 the one beside it; range(1): 0
// the picker's sample, 1 the registry's 1x1 region.
void BM_ColourUnderThePointer(benchmark::State& state) {
  Desk* d = desk();
  if (d == nullptr) {
    state.SkipWithError("no Xvfb display");
    return;
  }
  const bool beside = state.range(0) != 0;
  const bool region = state.range(1) != 0;
  const int x = beside ? 1400 : 400;
  d->warp(x, 500);
  const auto monitor = d->registry->get_monitor_at_point(x, 500);
  if (!monitor) {
    state.SkipWithError(monitor.error().c_str());
    return;
  }
  bench_targets::Stopwatch watch;
  for (auto _ : state) {
    std::string failed;
    watch.lap([&] {
      if (region) {
        auto image =
            d->registry->capture_monitor_region(*monitor, static_cast<std::uint32_t>(x - monitor->x), 500, 1, 1);
        if (!image) {
          failed = image.error();
          return;
        }
        benchmark::DoNotOptimize(image->rgba.data());
      } else {
        auto sample = color_picker::sample_cursor_pixel(*d->registry);
        if (!sample) {
          failed = sample.error();
          return;
        }
        benchmark::DoNotOptimize(sample->hex.data());
      }
    });
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
  }
  const std::string where = beside ? "beside the origin" : "at the origin";
  if (region) {
    state.SetLabel(where + ", the registry's 1x1 region (for comparison)");
  } else {
    state.SetLabel(bench_targets::verdict("a sample " + where, watch.mean_ms(), 2, "ms"));
  }
}
BENCHMARK(BM_ColourUnderThePointer)
    ->ArgNames({"beside", "region"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
