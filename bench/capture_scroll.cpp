// The scrolling capture's own steps on a long page of hashed texture:
// - `ingest_scrolled_frame` of a 1600 × 1000 frame moved 300 lines (target
//   under 45 ms, half the watch period of 90 ms);
// - the watch-and-stitch work of one frame at 1920 × 1080 (fingerprint,
//   classification against the last frame, the canvas grown by it), as
//   frames per second (target at least 11);
// - `encode_scroll_preview` of a 1000 × 6000 canvas;
// - the final stitch of 60 frames of 1600 × 1000 (target under 2 s).

#include <benchmark/benchmark.h>

#include <cmath>

#include "scroll_page.h"
#include "tavrel_lib/capture/scroll_frames.h"

namespace {

namespace scroll = tavrel_lib::capture::scroll;
using scroll::testing::make_page;
using scroll::testing::rows_of;

void BM_IngestScrolledFrame(benchmark::State& state) {
  const auto page = make_page(1600, 1400);
  const auto previous = rows_of(page, 0, 1000);
  const auto next = rows_of(page, 300, 1000);
  std::optional<double> hint;
  if (state.range(0) == 1) hint = 300.0;
  for (auto _ : state) {
    const auto r = scroll::ingest_scrolled_frame(previous.view(), next.view(), scroll::ScrollDirection::kVertical, hint);
    if (r.outcome != scroll::IngestOutcome::Accept) state.SkipWithError("not accepted");
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(hint ? "with hint" : "without hint");
}
BENCHMARK(BM_IngestScrolledFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WatchAndStitchLoop(benchmark::State& state) {
  constexpr std::uint32_t kFrames = 20;
  constexpr std::uint32_t kStep = 180;
  const auto page = make_page(1920, 1080 + kStep * kFrames);
  std::vector<scroll::RgbaImage> frames;
  for (std::uint32_t i = 0; i <= kFrames; ++i) frames.push_back(rows_of(page, i * kStep, 1080));
  std::size_t done = 0;
  for (auto _ : state) {
    scroll::RgbaImage canvas = frames[0];
    double position = 0;
    std::uint32_t extent = 1080;
    std::vector<double> disps;
    for (std::uint32_t i = 1; i <= kFrames; ++i) {
      benchmark::DoNotOptimize(scroll::frame_fingerprint(frames[i].view()));
      const auto hint = scroll::velocity_hint(disps);
      const auto ingest =
          scroll::ingest_scrolled_frame(frames[i - 1].view(), frames[i].view(), scroll::ScrollDirection::kVertical, hint);
      const auto r = scroll::extend_canvas_with_frame(canvas, frames[i - 1].view(), frames[i].view(), position,
                                                      scroll::ScrollDirection::kVertical, extent, hint);
      if (ingest.outcome != scroll::IngestOutcome::Accept || !r.verified()) state.SkipWithError("a frame did not merge");
      position += r.disp;
      extent = static_cast<std::uint32_t>(std::lround(position)) + 1080;
      scroll::remember_disp(disps, r.disp);
      ++done;
    }
    benchmark::DoNotOptimize(canvas);
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WatchAndStitchLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeScrollPreview(benchmark::State& state) {
  const auto canvas = make_page(1000, 6000);
  for (auto _ : state) {
    auto preview = scroll::encode_scroll_preview(canvas, 1000, 800, scroll::ScrollDirection::kVertical);
    if (!preview) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(preview);
  }
}
BENCHMARK(BM_EncodeScrollPreview)->Unit(benchmark::kMillisecond);

void BM_FinalStitch60(benchmark::State& state) {
  constexpr std::uint32_t kStep = 250;
  const auto page = make_page(1600, 1000 + kStep * 59);
  std::vector<scroll::RgbaImage> frames;
  for (std::uint32_t i = 0; i < 60; ++i) frames.push_back(rows_of(page, i * kStep, 1000));
  std::uint32_t height = 0;
  for (auto _ : state) {
    const auto image = scroll::stitch_all(frames, scroll::ScrollDirection::kVertical);
    height = image.height;
    benchmark::DoNotOptimize(image);
  }
  // The stitched picture against the page's own height.
  state.counters["stitched_rows"] = height;
  state.counters["page_rows"] = page.height;
}
BENCHMARK(BM_FinalStitch60)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
