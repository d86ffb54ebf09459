// The GIF editor's edits on a recording's GIF of 300 frames of 800 × 600,
// each the whole real path: decode the file, change the frames, encode and
// write a new file. The recording is made here as a desktop recording
// looks (a gradient desktop, a window whose text grows line by line, a
// dialog sliding across). Beside our delete and reorder, gifsicle doing
// the same on the same file (`--delete` and a frame selection), which
// copies the stored images without decoding them. Target: each of our
// edits under 3 s. Each figure is printed with its verdict.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "targets.h"
#include "tavrel_lib/capture/gif_edit.h"
#include "tvl_capture_encode/gif_writer.h"
#include "tvl_image/picture.h"

namespace {

namespace fs = std::filesystem;
namespace edit = tavrel_lib::capture::gif;
using tvl_capture_encode::RgbFrame;

constexpr int kEditW = 800;
constexpr int kEditH = 600;
constexpr int kEditFrames = 300;
constexpr double kEditTargetSeconds = 3.0;

void fill(std::vector<std::uint8_t>& rgb, int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g,
          std::uint8_t b) {
  for (int y = std::max(y0, 0); y < std::min(y1, kEditH); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, kEditW); ++x) {
      std::uint8_t* p = &rgb[(std::size_t(y) * kEditW + x) * 3];
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  }
}

std::vector<RgbFrame> recording() {
  std::vector<std::uint8_t> desk(std::size_t{kEditW} * kEditH * 3);
  for (int y = 0; y < kEditH; ++y) {
    fill(desk, 0, y, kEditW, y + 1, std::uint8_t(20 + y / 10), std::uint8_t(90 + y / 8), std::uint8_t(120 + y / 6));
  }
  fill(desk, 60, 50, 740, 560, 250, 250, 248);
  fill(desk, 60, 50, 740, 76, 60, 100, 200);
  std::mt19937 rng(7);
  std::vector<RgbFrame> frames;
  std::vector<std::uint8_t> typed = desk;
  for (int i = 0; i < kEditFrames; ++i) {
    // One more word on the editor's current line.
    const int line = (i / 12) % 20;
    const int word = i % 12;
    for (int c = 80 + word * 50; c < 80 + word * 50 + 40; ++c) {
      if (rng() % 3 == 0) continue;
      fill(typed, c, 90 + line * 23, c + 1, 90 + line * 23 + 14, std::uint8_t(30 + rng() % 60), 30, 40);
    }
    RgbFrame frame{typed, 3};
    const int dx = 40 + (i * 2) % 400;
    fill(frame.rgb, dx, 300, dx + 300, 490, 236, 236, 240);
    fill(frame.rgb, dx, 300, dx + 300, 322, 90, 90, 110);
    frames.push_back(std::move(frame));
  }
  return frames;
}

struct EditFixture {
  fs::path dir;
  fs::path input;
  fs::path picture;
  std::uintmax_t bytes = 0;
};

const EditFixture& fixture() {
  static const EditFixture made = [] {
    EditFixture f;
    f.dir = fs::temp_directory_path() / fmt::format("tavrel-bench-gif-edit-{}", ::getpid());
    fs::create_directories(f.dir);
    f.input = f.dir / "recording.gif";
    const auto frames = recording();
    if (!tvl_capture_encode::gif_codec::write_rgb_gif(f.input, kEditW, kEditH, frames, 255)) std::abort();
    f.bytes = fs::file_size(f.input);
    pasteboard::Image mark{160, 80, std::vector<std::uint8_t>(160 * 80 * 4, 200)};
    f.picture = f.dir / "mark.png";
    const auto png = tvl_image::encode_png(tvl_image::from_rgba8(mark));
    std::FILE* out = std::fopen(f.picture.c_str(), "wb");
    std::fwrite(png->data(), 1, png->size(), out);
    std::fclose(out);
    return f;
  }();
  return made;
}

std::vector<std::uint32_t> last_first() {
  std::vector<std::uint32_t> order(kEditFrames);
  std::iota(order.begin() + 1, order.end(), 0U);
  order[0] = kEditFrames - 1;
  return order;
}

// One edit, timed whole; its output removed after each run.
template <typename Edit>
void run_edit(benchmark::State& state, Edit edit) {
  const auto& f = fixture();
  double worst = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto written = edit(f);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) {
      state.SkipWithError(written.error().c_str());
      return;
    }
    worst = std::max(worst, took);
    state.SetIterationTime(took);
    std::error_code ec;
    fs::remove(*written, ec);
  }
  state.counters["worst_s"] = worst;
  state.counters["input_MiB"] = static_cast<double>(f.bytes) / (1 << 20);
  state.SetLabel(bench_targets::verdict("slowest run", worst, kEditTargetSeconds, "s"));
}

void BM_GifEditDelete(benchmark::State& state) {
  std::set<std::uint64_t> ten;
  for (std::uint64_t i = 100; i < 110; ++i) ten.insert(i);
  run_edit(state, [&](const EditFixture& f) { return edit::delete_gif_frames_impl(f.input, f.dir, ten); });
}
void BM_GifEditReorder(benchmark::State& state) {
  const auto order = last_first();
  run_edit(state, [&](const EditFixture& f) { return edit::reorder_gif_frames_impl(f.input, order, f.dir); });
}
void BM_GifEditDuplicate(benchmark::State& state) {
  run_edit(state, [](const EditFixture& f) { return edit::duplicate_gif_frame_impl(f.input, f.dir, 150, 20); });
}
void BM_GifEditInsert(benchmark::State& state) {
  run_edit(state, [](const EditFixture& f) { return edit::insert_gif_frame_impl(f.input, f.picture, f.dir, 150, 10); });
}
void BM_GifEditDelays(benchmark::State& state) {
  const std::vector<std::uint16_t> delays(kEditFrames, 4);
  run_edit(state, [&](const EditFixture& f) { return edit::set_gif_frame_delays_impl(f.input, delays, f.dir); });
}
void BM_GifEditCrop(benchmark::State& state) {
  run_edit(state, [](const EditFixture& f) { return edit::crop_gif_impl(f.input, f.dir, 100, 50, 600, 450); });
}
void BM_GifEditGrayscale(benchmark::State& state) {
  run_edit(state, [](const EditFixture& f) {
    return edit::apply_gif_effect_impl(f.input, f.dir, tvl_models::GifEffectType::kGrayscale);
  });
}
void BM_GifEditReverse(benchmark::State& state) {
  run_edit(state, [](const EditFixture& f) {
    return edit::apply_gif_effect_impl(f.input, f.dir, tvl_models::GifEffectType::kReverse);
  });
}
void BM_GifEditWatermark(benchmark::State& state) {
  run_edit(state, [](const EditFixture& f) {
    return edit::add_gif_image_watermark_impl(f.input, f.picture, f.dir, 0.2F,
                                              tvl_models::WatermarkPosition::kBottomRight, 200);
  });
}
void BM_GifEditTrim(benchmark::State& state) {
  run_edit(state, [](const EditFixture& f) {
    return edit::trim_gif_impl({.input = f.input, .output = f.dir / "trim.gif", .start_sec = 2, .end_sec = 7});
  });
}

// gifsicle on the same file, the same delete and reorder.
void run_gifsicle(benchmark::State& state, const std::string& selection) {
  const auto& f = fixture();
  const auto output = f.dir / "gifsicle.gif";
  const auto command = fmt::format("gifsicle '{}' {} -o '{}' 2>/dev/null", f.input.string(), selection, output.string());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("gifsicle failed or is missing");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
void BM_GifsicleDelete(benchmark::State& state) { run_gifsicle(state, "--delete '#100-109'"); }
void BM_GifsicleReorder(benchmark::State& state) { run_gifsicle(state, fmt::format("'#{}' '#0-{}'", kEditFrames - 1, kEditFrames - 2)); }

}  // namespace

BENCHMARK(BM_GifEditDelete)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifEditReorder)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifEditDuplicate)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifEditInsert)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifEditDelays)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifEditCrop)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifEditGrayscale)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifEditReverse)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifEditWatermark)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifEditTrim)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifsicleDelete)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifsicleReorder)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
