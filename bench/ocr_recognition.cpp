// Text recognition of whole screenshots: the native source (tesseract's
// library in process, in strips and whole) against the tesseract program,
// English alone and English with Chinese, on a 1920×1080 and a 3840×2160
// screen of text; each run's time and the resident set's peak over its
// start. Then how long another page command waits while four recognitions
// run, each command on the blocking pool as the pages call them.
//
// Targets: English on the 1920×1080 screenshot under 3 s; another command
// answered within 50 ms during the four recognitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "memory.h"
#include "shell/app.h"
#include "tavrel_lib/code/child_process.h"
#include "tavrel_lib/commands/ocr_plugin.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/ocr/native.h"
#include "tavrel_lib/ocr/tesseract_program.h"
#include "targets.h"
#include "tvl_image/image_codec.h"
#include "tvl_image/picture.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/base64.h"

namespace {

using namespace std::chrono_literals;
namespace ocr = tavrel_lib::ocr;

const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    auto path = std::filesystem::temp_directory_path() / ("tvl-bench-ocr-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

// A page of prose as a screen shows it: lines of 14-point DejaVu Sans,
// black on white, some of them Chinese, drawn once by pango-view.
const tvl_image::Picture& text_block() {
  static const tvl_image::Picture block = [] {
    std::string text;
    for (int line = 0; line < 28; ++line) {
      text += line % 7 == 3 ? "文字识别的速度和内存 第" + std::to_string(line) + "行\n"
                            : "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog, 0123456789.\n";
    }
    const auto png = work_dir() / "block.png";
    auto drawn = tavrel_lib::code::executor::run_child(
        "pango-view", {"--no-display", "--font=DejaVu Sans, Noto Sans CJK SC 14", "--text=" + text, "--margin=10",
                       "--background=white", "--foreground=black", "--dpi=96", "-o", png.string()},
        std::nullopt, {});
    if (!drawn || !drawn->success) return tvl_image::Picture{};
    std::ifstream in(png, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return tvl_image::load(bytes.str(), tvl_image::ImageFormat::Png).value_or(tvl_image::Picture{});
  }();
  return block;
}

// A white RGBA screen `width` × `height` with the page tiled across it.
tvl_image::Picture screenshot(std::uint32_t width, std::uint32_t height) {
  const tvl_image::Picture& block = text_block();
  tvl_image::Picture screen{.width = width, .height = height, .channels = 4, .samples = tvl_image::Samples::U8,
                            .data = std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255)};
  if (block.width == 0) return screen;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t by = y % (block.height + 20);
    if (by >= block.height) continue;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t bx = x % (block.width + 40);
      if (bx >= block.width) continue;
      const std::uint8_t* from = &block.data[(std::size_t{by} * block.width + bx) * block.channels];
      std::uint8_t* to = &screen.data[(std::size_t{y} * width + x) * 4];
      for (int c = 0; c < 3; ++c) to[c] = from[block.channels >= 3 ? c : 0];
    }
  }
  return screen;
}

const tvl_image::Picture& screen(std::uint32_t width) {
  static const tvl_image::Picture full_hd = screenshot(1920, 1080);
  static const tvl_image::Picture ultra_hd = screenshot(3840, 2160);
  return width == 1920 ? full_hd : ultra_hd;
}

// The native source as the commands use it, the same on one engine for the
// whole page (no strips), and the tesseract program.
enum class Back { Native, NativeWhole, Program };

void BM_RecogniseScreenshot(benchmark::State& state, Back back, std::uint32_t width, bool with_chinese) {
  const tvl_image::Picture& picture = screen(width);
  if (text_block().width == 0) {
    state.SkipWithError("pango-view could not draw the text");
    return;
  }
  const std::vector<std::string> codes = with_chinese ? std::vector<std::string>{"en", "zh"}
                                                      : std::vector<std::string>{"en"};
  const auto languages = ocr::parse_languages(codes);
  const ocr::TesseractRun run{.temp_dir = work_dir() / "tmp", .timeout = std::chrono::seconds(120)};
  bench_memory::RunPeaks peaks;
  double longest = 0;
  std::size_t characters = 0;
  for (auto _ : state) {
    state.PauseTiming();
    peaks.begin();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    auto result = back == Back::Program
                      ? ocr::perform_ocr_tesseract(picture, languages, run)
                      : ocr::perform_ocr_native(picture, languages,
                                                ocr::tesseract_library_source({.strips = back == Back::Native ? 4U : 1U}));
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    state.PauseTiming();
    peaks.end();
    state.ResumeTiming();
    if (!result) {
      static std::string failure;
      failure = result.error();
      state.SkipWithError(failure.c_str());
      return;
    }
    characters = result->text.size();
  }
  state.counters["seconds"] = longest;
  state.counters["text_bytes"] = static_cast<double>(characters);
  state.counters["peak_over_start_MiB"] = peaks.resident_peak_mib();
  if (width == 1920 && !with_chinese && back == Back::Native) {
    state.SetLabel(bench_targets::verdict("English on 1920x1080", longest, 3, "s"));
  }
}
BENCHMARK_CAPTURE(BM_RecogniseScreenshot, native_1080p_en, Back::Native, 1920, false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecogniseScreenshot, native_whole_1080p_en, Back::NativeWhole, 1920, false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecogniseScreenshot, program_1080p_en, Back::Program, 1920, false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecogniseScreenshot, native_1080p_en_zh, Back::Native, 1920, true)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecogniseScreenshot, program_1080p_en_zh, Back::Program, 1920, true)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecogniseScreenshot, native_2160p_en, Back::Native, 3840, false)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecogniseScreenshot, program_2160p_en, Back::Program, 3840, false)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecogniseScreenshot, native_2160p_en_zh, Back::Native, 3840, true)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecogniseScreenshot, program_2160p_en_zh, Back::Program, 3840, true)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Four 1920×1080 recognitions from pages at once, and meanwhile another
// page command, every 50 ms: the longest it waited for its answer.
void BM_CommandDuringFourRecognitions(benchmark::State& state) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  app.configure(tavrel_lib::context::build_app_context());
  (void)app.create_window({.label = "main"});
  tavrel_lib::commands::install_ocr_plugin(app, work_dir() / "tmp");
  const shell::CallOrigin origin{"main", "main", true, "app://localhost/"};
  const auto png = tvl_image::encode_png(screen(1920));
  if (!png) {
    state.SkipWithError("the screenshot could not be written");
    return;
  }
  const std::string payload = R"({"base64":")" + tvl_testing::base64(*png) + R"(","languages":["en"]})";
  double longest_ms = 0;
  int answered = 0;
  std::atomic<int> recognised{0};
  for (auto _ : state) {
    std::atomic<int> running{4};
    std::vector<std::thread> pages;
    for (int i = 0; i < 4; ++i) {
      pages.emplace_back([&] {
        if (app.call_from_page(origin, "plugin:ocr|extract_text_from_image", payload)) ++recognised;
        --running;
      });
    }
    std::this_thread::sleep_for(200ms);
    while (running > 0) {
      const auto started = std::chrono::steady_clock::now();
      const auto answer = app.call_from_page(origin, "plugin:ocr|get_cpu_arch", "{}");
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      if (answer) ++answered;
      longest_ms = std::max(longest_ms, ms);
      std::this_thread::sleep_for(50ms);
    }
    for (auto& page : pages) page.join();
  }
  if (recognised != 4 || answered == 0) {
    state.SkipWithError("the recognitions or the commands beside them were not answered");
    return;
  }
  state.counters["longest_wait_ms"] = longest_ms;
  state.counters["commands_answered"] = answered;
  state.counters["recognised"] = recognised.load();
  state.SetLabel(bench_targets::verdict("another command during four recognitions", longest_ms, 50, "ms"));
}
BENCHMARK(BM_CommandDuringFourRecognitions)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
