// A selection taken out of a capture: `capture_and_crop` of 600x400 pixels
// from a ready raw background of 2880x1800 (target under 16 ms); a quick
// copy of a whole 1920x1080 monitor from the command to the clipboard
// (target under 150 ms); and the crop's row copy around its switch from
// one thread to several (500 rows serial, 501 parallel).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/app.h"
#include "targets.h"
#include "tavrel_lib/capture/background_files.h"
#include "tavrel_lib/capture/capture_window.h"
#include "tavrel_lib/capture/region_coords.h"
#include "tavrel_lib/capture/session.h"
#include "tvl_testing/temp_dir.h"

namespace {

using namespace tavrel_lib::capture;

std::vector<std::uint8_t> pixels(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> p(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return p;
}

// An overlay over a headless application, its clipboard a callback.
struct Rig {
  explicit Rig(std::function<void(const basic::BackgroundImage&)> copied = {}) {
    window::OverlayPorts ports;
    ports.captures_dir = [this] { return basic::ensure_captures_dir(dir.path() / "captures"); };
    ports.copy_image = [copied](const basic::BackgroundImage& image) -> std::expected<void, std::string> {
      if (copied) copied(image);
      return {};
    };
    overlay = std::make_shared<window::CaptureOverlay>(
        app, state, std::make_shared<session::CaptureFocus>([] { return std::nullopt; }), std::move(ports));
    loop = std::jthread([this] { app.run(); });
  }
  ~Rig() {
    overlay->stop();
    app.exit(0);
  }
  tvl_testing::TempDir dir;
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  std::shared_ptr<session::CaptureState> state = std::make_shared<session::CaptureState>();
  std::shared_ptr<window::CaptureOverlay> overlay;
  std::jthread loop;
};

void BM_CaptureAndCropFromRaw(benchmark::State& state) {
  Rig rig;
  const auto lz4 = rig.dir.path() / "bg_1_1.lz4";
  if (!basic::write_raw_background(basic::with_extension(lz4, ".raw"), 2880, 1800, pixels(2880, 1800))) {
    state.SkipWithError("raw file");
    return;
  }
  rig.state->set_session(session::CaptureSession{.bg_path = lz4.string(), .scale = 2.0, .width = 1440, .height = 900});
  bench_targets::Stopwatch watch;
  for (auto _ : state) {
    watch.lap([&] {
      const auto crop = rig.overlay->capture_and_crop({.x = 10, .y = 20, .width = 300, .height = 200});
      if (!crop || crop->width != 600) state.SkipWithError("crop");
      benchmark::DoNotOptimize(crop);
    });
  }
  state.SetLabel(bench_targets::verdict("600x400 of 2880x1800", watch.mean_ms(), 16, "ms"));
}
BENCHMARK(BM_CaptureAndCropFromRaw)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_QuickCopyToTheClipboard(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::chrono::steady_clock::time_point> copied_at;
  Rig rig([&](const basic::BackgroundImage&) {
    const std::lock_guard lock(mutex);
    copied_at = std::chrono::steady_clock::now();
    done.notify_all();
  });
  auto background = session::share_pixels(pixels(1920, 1080));
  bench_targets::Stopwatch watch;
  for (auto _ : state) {
    // The capture as a start leaves it: a background in memory, its files
    // not written yet.
    (void)rig.state->store_capture_background_memory(1920, 1080, background);
    rig.state->set_session(session::CaptureSession{
        .bg_path = (rig.dir.path() / "bg_none.lz4").string(), .scale = 1.0, .width = 1920, .height = 1080});
    {
      const std::lock_guard lock(mutex);
      copied_at.reset();
    }
    const auto start = std::chrono::steady_clock::now();
    if (!rig.overlay->quick_capture_copy({.x = 0, .y = 0, .width = 1920, .height = 1080})) state.SkipWithError("copy");
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return copied_at.has_value(); });
    watch.add(*copied_at - start);
    lock.unlock();
    rig.overlay->wait_for_quick_copies();
  }
  state.SetLabel(bench_targets::verdict("command to clipboard at 1920x1080", watch.mean_ms(), 150, "ms"));
}
BENCHMARK(BM_QuickCopyToTheClipboard)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// 1200 pixels a row out of a 2880-wide image: `rows` 500 is the last count
// copied on one thread, 501 the first on several.
void BM_CropRows(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  static const auto source = pixels(2880, 1800);
  std::vector<std::uint8_t> crop(rows * 1200 * 4);
  for (auto _ : state) {
    basic::copy_crop_rows_parallel(source, 2880 * 4, 100, 200, 1200 * 4, crop);
    benchmark::DoNotOptimize(crop.data());
  }
  state.SetLabel(rows <= 500 ? "serial" : "parallel");
}
BENCHMARK(BM_CropRows)->Arg(500)->Arg(501)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
