// A screen recording on its real path: the frame step the recording's
// processing thread runs on every image (a Retina-sized 2880 × 1800 image
// brought to 1440 × 900, three click rings and the pointer drawn in;
// target under 33 ms, one frame's time at 30 frames a second), the stop's
// encoding of 300 recorded frame files of 1200 × 750 into the GIF (target
// above 30 frames a second), and the MP4 export of 300 frames of 800 × 600
// through ffmpeg (target under 10 s). Each prints its figure.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "tavrel_lib/capture/gif_export.h"
#include "tavrel_lib/capture/gif_recording.h"
#include "tvl_capture_encode/raw_frames.h"
#include "tvl_capture_encode/recorded_gif.h"

namespace {

namespace fs = std::filesystem;
namespace gif = tavrel_lib::capture::gif;

fs::path work_dir() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / fmt::format("tvl_bench_recording_{}", ::getpid());
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A desktop as a recording sees it: a gradient, a window with lines of
// text that grow with `t`, a dialog moving across.
std::vector<std::uint8_t> desktop(std::uint32_t w, std::uint32_t h, unsigned channels, int t) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * channels, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(std::size_t{y} * w + x) * channels];
      p[0] = static_cast<std::uint8_t>(40 + y * 60 / h);
      p[1] = static_cast<std::uint8_t>(70 + x * 50 / w);
      p[2] = 140;
      const bool window = x > w / 8 && x < w * 7 / 8 && y > h / 8 && y < h * 7 / 8;
      if (window) p[0] = p[1] = p[2] = 250;
      const bool text = window && (y / 18) % 2 == 0 && x < w / 8 + static_cast<std::uint32_t>(t * 7 % (w * 3 / 4)) &&
                        (y / 18) < static_cast<std::uint32_t>(10 + t / 20) && ((x / 6) % 5) != 0;
      if (text) p[0] = p[1] = p[2] = 30;
      const auto dx = static_cast<std::uint32_t>(t * 3) % w;
      if (x > dx && x < dx + w / 5 && y > h / 3 && y < h / 2) p[0] = 200, p[1] = 210, p[2] = 230;
    }
  }
  return px;
}

void BM_RecordingFrameStep(benchmark::State& state) {
  pixgrab::Image image{2880, 1800, desktop(2880, 1800, 4, 5)};
  const std::vector<gif::GifClick> clicks = {{900, 400, 300}, {1000, 1500, 900}, {1100, 2400, 1600}};
  const gif::FrameLook look{.output_width = 1440,
                            .output_height = 900,
                            .region = {0, 0, 2880, 1800},
                            .scale = 2.0,
                            .clicks = clicks,
                            .now_ms = 1200,
                            .pointer = std::pair<std::int32_t, std::int32_t>{1440, 900}};
  for (auto _ : state) {
    // The thread is handed its image; the copy here is the benchmark's.
    state.PauseTiming();
    auto copy = image;
    state.ResumeTiming();
    auto frame = gif::render_frame(std::move(copy), look);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
}

void BM_EncodeRecording300Frames(benchmark::State& state) {
  constexpr std::uint32_t kW = 1200;
  constexpr std::uint32_t kH = 750;
  constexpr std::uint32_t kCount = 300;
  const auto frames_dir = work_dir() / "frames";
  fs::create_directories(frames_dir);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const auto px = desktop(kW, kH, 4, static_cast<int>(i));
    std::ofstream(frames_dir / tvl_capture_encode::gif_codec::raw_frame_file_name(i), std::ios::binary)
        .write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto encoded = tvl_capture_encode::gif_codec::encode_raw_frames_to_gif(work_dir() / "recording.gif", frames_dir,
                                                                          kCount, kW, kH, 30, 255, {});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!encoded) {
      state.SkipWithError(encoded.error().c_str());
      return;
    }
    state.SetIterationTime(took.count());
    state.counters["fps"] = kCount / took.count();
  }
}

void BM_Mp4Export300Frames(benchmark::State& state) {
  constexpr std::uint16_t kW = 800;
  constexpr std::uint16_t kH = 600;
  std::vector<tavrel_lib::capture::gif_export::RgbFrame> frames;
  for (int i = 0; i < 300; ++i) frames.push_back({desktop(kW, kH, 3, i), 3});
  tavrel_lib::capture::gif_export::FfmpegLocator locator;
  const auto ffmpeg = locator.find();
  if (!ffmpeg) {
    state.SkipWithError("ffmpeg-not-found");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto written = tavrel_lib::capture::gif_export::write_mp4_with_ffmpeg(*ffmpeg, work_dir() / "export.mp4", kW, kH,
                                                                         frames, 30, 10);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!written) {
      state.SkipWithError(written.error().c_str());
      return;
    }
    state.SetIterationTime(took.count());
    state.counters["seconds"] = took.count();
  }
}

}  // namespace

BENCHMARK(BM_RecordingFrameStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRecording300Frames)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Mp4Export300Frames)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
