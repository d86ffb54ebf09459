// Whole-monitor captures through the X11 screens on X displays of their own
// (Xvfb) at 1920x1080 and 5120x2880, through MIT-SHM against XGetImage, and
// the conversion of X11's blue-green-red-padding pixels to packed RGBA on
// one thread against the pool, with packed and padded rows. Targets: a
// 1920x1080 capture through MIT-SHM under 20 ms; the conversion at least
// 1 GB/s on one thread.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "pixgrab/pixels.h"
#include "pixgrab/x11_screens.h"
#include "tvl_testing/xvfb_display.h"

namespace {

struct Screen {
  tvl_testing::XvfbDisplay display;
  std::unique_ptr<pixgrab::X11Screens> screens;
  std::uint32_t monitor = 0;
};

// One server for each size, started on first use and kept for the run.
Screen* screen_of(int width, int height) {
  static std::map<std::pair<int, int>, std::unique_ptr<Screen>> screens;
  auto& s = screens[{width, height}];
  if (!s) {
    s = std::make_unique<Screen>();
    std::string error;
    if (!s->display.start({.width = width, .height = height, .window_manager = false}, &error)) return nullptr;
    auto opened = pixgrab::X11Screens::open({.display = s->display.name()});
    if (!opened) return nullptr;
    s->screens = std::move(*opened);
    const auto monitors = s->screens->monitors();
    if (!monitors || monitors->empty()) return nullptr;
    s->monitor = monitors->front().id;
  }
  return s->screens ? s.get() : nullptr;
}

void BM_MonitorCapture(benchmark::State& state) {
  const auto path = state.range(0) == 0 ? pixgrab::X11Screens::Path::SharedMemory : pixgrab::X11Screens::Path::GetImage;
  const auto width = static_cast<int>(state.range(1));
  const auto height = static_cast<int>(state.range(2));
  Screen* screen = screen_of(width, height);
  if (screen == nullptr) {
    state.SkipWithError("no Xvfb display");
    return;
  }
  for (auto _ : state) {
    auto image = screen->screens->capture_monitor_by(screen->monitor, path);
    if (!image) {
      state.SkipWithError(image.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(image->rgba.data());
  }
  state.SetLabel(state.range(0) == 0 ? "MIT-SHM" : "XGetImage");
  state.SetBytesProcessed(state.iterations() * width * height * 4);
}
BENCHMARK(BM_MonitorCapture)
    ->ArgNames({"path", "width", "height"})
    ->Args({0, 1920, 1080})
    ->Args({1, 1920, 1080})
    ->Args({0, 5120, 2880})
    ->Args({1, 5120, 2880})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BgrxToRgba(benchmark::State& state) {
  const bool pooled = state.range(0) != 0;
  const bool padded = state.range(1) != 0;
  const auto width = static_cast<std::uint32_t>(state.range(2));
  const auto height = static_cast<std::uint32_t>(state.range(3));
  // X pads a row to a multiple of its scanline unit; 64 bytes more is what
  // a pitch-aligned frame buffer adds.
  const std::size_t bytes_per_line = std::size_t{width} * 4 + (padded ? 64 : 0);
  std::vector<std::uint8_t> data(bytes_per_line * height);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  static pixgrab::ConversionPool pool;
  for (auto _ : state) {
    auto image = pixgrab::bgrx_to_rgba({data, width, height, bytes_per_line, true}, pooled ? &pool : nullptr);
    benchmark::DoNotOptimize(image->rgba.data());
  }
  state.SetLabel(std::string(pooled ? "pool" : "one thread") + (padded ? ", padded" : ", packed"));
  state.SetBytesProcessed(state.iterations() * std::int64_t{width} * height * 4);
}
BENCHMARK(BM_BgrxToRgba)
    ->ArgNames({"pool", "padded", "width", "height"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1920}, {1080}})
    ->ArgsProduct({{0, 1}, {0, 1}, {5120}, {2880}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
