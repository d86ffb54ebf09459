// The screenshot commands' image work: read_image_thumbnail from a
// 1920x1080 PNG to 256x144 and from a 4000x3000 PNG to 512, the background
// presets' gradient at 120, 512 and 2048 pixels, and the fast PNG encoding
// of a 2880x1800 capture. Targets: the 4000x3000 PNG to a 512 thumbnail
// under 400 ms; the 2880x1800 encode under 150 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tavrel_lib/capture/background_thumbnail.h"
#include "tavrel_lib/capture/save.h"
#include "tvl_image/picture.h"

namespace {

namespace fs = std::filesystem;

// A capture-like picture: flat areas, edges and some noise, opaque.
tvl_image::Picture screen_like(std::uint32_t width, std::uint32_t height) {
  tvl_image::Picture p{.width = width, .height = height, .channels = 4, .samples = tvl_image::Samples::U8};
  p.data.resize(std::size_t{width} * height * 4);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      std::uint8_t* px = p.data.data() + (std::size_t{y} * width + x) * 4;
      const bool text = (y / 14) % 3 == 0 && (x / 7) % 2 == 0;
      px[0] = static_cast<std::uint8_t>(text ? 30 : 240 - (y * 40 / height));
      px[1] = static_cast<std::uint8_t>(text ? 30 : 240 - (x * 40 / width));
      px[2] = static_cast<std::uint8_t>(text ? 40 : 250 - ((noise >> 24) & 7));
      px[3] = 255;
    }
  }
  return p;
}

struct Files {
  Files() {
    fs::create_directories(dir);
    for (const auto& [name, w, h] : {std::tuple{"hd.png", 1920u, 1080u}, std::tuple{"photo.png", 4000u, 3000u}}) {
      std::ofstream(dir / name, std::ios::binary) << tvl_image::encode_png(screen_like(w, h)).value();
    }
    env.places = {fs::canonical(dir), {}, fs::canonical(dir)};
    env.temp_dir = [this]() -> std::expected<fs::path, std::string> { return dir; };
    env.captures_dir = env.temp_dir;
  }
  ~Files() { fs::remove_all(dir); }
  fs::path dir = fs::temp_directory_path() / ("bench_capture_images_" + std::to_string(::getpid()));
  tavrel_lib::capture::save::Environment env;
};

Files& files() {
  static Files f;
  return f;
}

void BM_ReadImageThumbnail(benchmark::State& state, const char* name, std::uint32_t max) {
  const auto path = (files().dir / name).string();
  for (auto _ : state) {
    auto url = tavrel_lib::capture::save::read_image_thumbnail(files().env, path, max);
    if (!url) state.SkipWithError(url.error().c_str());
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK_CAPTURE(BM_ReadImageThumbnail, hd_1920x1080_to_256, "hd.png", 256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadImageThumbnail, photo_4000x3000_to_512, "photo.png", 512)->Unit(benchmark::kMillisecond);

void BM_RenderGradient(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const auto gradient = tavrel_lib::capture::background_thumbnail::default_gradient();
  for (auto _ : state) {
    auto picture = tavrel_lib::capture::background_thumbnail::render_gradient(size, size, gradient.stops, gradient.angle);
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK(BM_RenderGradient)->Arg(120)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_EncodePngFast(benchmark::State& state) {
  const auto capture = screen_like(2880, 1800);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = tvl_image::encode_png(capture);
    if (!png) state.SkipWithError(png.error().c_str());
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePngFast)->Name("BM_EncodePngFast/capture_2880x1800")->Unit(benchmark::kMillisecond);

}  // namespace
