// A screen recording's GIF, our writer against ffmpeg in the same run: 300
// frames of 800 × 600 at 30 frames a second, made here as a recording of a
// desktop looks (a gradient background, an editor window whose text is
// being typed line by line, a dialog window sliding across it with its
// shadow, the pointer following it). Our writer encodes them from memory;
// ffmpeg reads the same frames through a pipe and encodes them with
// palettegen and paletteuse at their defaults. Reported for each: frames
// per second, the file's size and the mean PSNR of the frames shown at each
// source frame's time against the source (both files read back by our
// decoder, which the tests hold to ffmpeg's pictures). Target: at least
// ffmpeg's speed. Our pictures are those of the writer's method (one
// palette, every pixel to its 5-6-5 cell's colour, no dithering), which
// gives up some PSNR against ffmpeg's dithered frames for its speed and
// size: BM_GifPsnrBesideFfmpeg prints both PSNRs beside the one the method
// gives, computed here straight from the palette, and checks that ours is
// that one.
//
// Beside it: the palette built serially and on the machine's cores, and
// decoding the 300-frame GIF, in frames per second.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "targets.h"
#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_capture_encode/gif_palette.h"
#include "tvl_capture_encode/gif_writer.h"

namespace {

namespace fs = std::filesystem;
namespace gif = tvl_capture_encode::gif_codec;
using tvl_capture_encode::RgbFrame;

constexpr int kW = 800;
constexpr int kH = 600;
constexpr int kFrames = 300;
constexpr int kFps = 30;

struct Rgb {
  std::uint8_t r, g, b;
};

class Picture {
 public:
  Picture() : rgb_(std::size_t{kW} * kH * 3) {}
  void fill(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = std::max(y0, 0); y < std::min(y1, kH); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, kW); ++x) set(x, y, c);
    }
  }
  void set(int x, int y, Rgb c) {
    std::uint8_t* p = &rgb_[(std::size_t(y) * kW + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  Rgb at(int x, int y) const {
    const std::uint8_t* p = &rgb_[(std::size_t(y) * kW + x) * 3];
    return {p[0], p[1], p[2]};
  }
  // Darkens a rectangle, as a window's shadow does.
  void shade(int x0, int y0, int x1, int y1, int percent) {
    for (int y = std::max(y0, 0); y < std::min(y1, kH); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, kW); ++x) {
        const Rgb c = at(x, y);
        set(x, y, {std::uint8_t(c.r * percent / 100), std::uint8_t(c.g * percent / 100),
                   std::uint8_t(c.b * percent / 100)});
      }
    }
  }
  std::vector<std::uint8_t>& bytes() { return rgb_; }
  const std::vector<std::uint8_t>& bytes() const { return rgb_; }

 private:
  std::vector<std::uint8_t> rgb_;
};

// Words as anti-aliased glyph strokes: dark cores with softer edges.
void text_line(Picture& p, std::mt19937& rng, int x0, int x1, int y, int height, Rgb ink, Rgb paper) {
  int x = x0;
  while (x < x1 - 20) {
    const int word = 15 + int(rng() % 70);
    for (int c = x; c < std::min(x + word, x1); ++c) {
      if (rng() % 3 == 0) continue;
      const int top = y + int(rng() % 3);
      const int bottom = y + height - int(rng() % 4);
      const int level = 40 + int(rng() % 60);  // how much ink the column takes
      for (int r = top; r < bottom; ++r) {
        p.set(c, r, {std::uint8_t(paper.r + (ink.r - paper.r) * level / 100),
                     std::uint8_t(paper.g + (ink.g - paper.g) * level / 100),
                     std::uint8_t(paper.b + (ink.b - paper.b) * level / 100)});
      }
    }
    x += word + 6 + int(rng() % 4);
  }
}

struct Scene {
  Picture typed;   // the editor with all its text
  Picture blank;   // the editor before anything was typed
  Picture dialog;  // the sliding window, drawn at the top left
  int dialog_w = 300, dialog_h = 190;
};

Scene make_scene() {
  Scene s;
  std::mt19937 rng(2024);
  Picture& base = s.blank;
  for (int y = 0; y < kH; ++y) {  // the desktop
    base.fill(0, y, kW, y + 1, {std::uint8_t(20 + y / 10), std::uint8_t(90 + y / 8), std::uint8_t(120 + y / 6)});
  }
  base.fill(0, 0, kW, 24, {40, 40, 46});  // the top panel with its items
  for (int i = 0; i < 6; ++i) base.fill(12 + i * 70, 6, 62 + i * 70, 18, {200, 200, 205});
  base.shade(48, 46, 772, 584, 70);
  base.fill(40, 40, 766, 578, {250, 250, 248});
  for (int x = 40; x < 766; ++x) {  // a title bar in a gradient
    base.fill(x, 40, x + 1, 68, {std::uint8_t(50 + (x - 40) / 8), std::uint8_t(90 + (x - 40) / 12), 200});
  }
  const Rgb buttons[] = {{230, 80, 70}, {240, 190, 60}, {90, 190, 90}, {120, 120, 130}};
  for (int i = 0; i < 12; ++i) base.fill(50 + i * 34, 74, 78 + i * 34, 98, buttons[i % 4]);
  base.fill(40, 104, 766, 105, {200, 200, 200});
  s.typed = base;
  for (int line = 0; line < 20; ++line) {
    const int y = 116 + line * 22;
    text_line(s.typed, rng, 60, line % 7 == 6 ? 400 : 740, y, 14, line % 5 == 0 ? Rgb{30, 60, 160} : Rgb{25, 25, 25},
              {250, 250, 248});
  }
  // The dialog: a frame, a picture in it, a few lines and two buttons.
  Picture& d = s.dialog;
  d.fill(0, 0, s.dialog_w, s.dialog_h, {236, 236, 240});
  d.fill(0, 0, s.dialog_w, 22, {70, 70, 80});
  for (int y = 32; y < 102; ++y) {
    for (int x = 12; x < 100; ++x) d.set(x, y, {std::uint8_t(x * 2), std::uint8_t(y * 2), std::uint8_t(200 - x)});
  }
  for (int line = 0; line < 4; ++line) text_line(d, rng, 112, 288, 34 + line * 18, 11, {20, 20, 20}, {236, 236, 240});
  d.fill(150, 150, 215, 176, {60, 120, 220});
  d.fill(225, 150, 290, 176, {210, 210, 215});
  return s;
}

// Frame i: the text typed up to line i / 15 and a part of the next, the
// dialog moved on by two pixels across and one down, the pointer on it.
RgbFrame frame_at(const Scene& s, int i) {
  Picture p = s.blank;
  const int lines = i / 15;
  const int reach = 60 + (i % 15) * 46;
  for (int y = 116; y < 116 + 20 * 22; ++y) {
    const int line = (y - 116) / 22;
    const int until = line < lines ? 766 : line == lines ? reach : 0;
    for (int x = 40; x < until; ++x) p.set(x, y, s.typed.at(x, y));
  }
  const int dx = 30 + i * 2;
  const int dy = 120 + i / 2;
  p.shade(dx + 8, dy + 8, dx + s.dialog_w + 8, dy + s.dialog_h + 8, 60);
  for (int y = 0; y < s.dialog_h; ++y) {
    for (int x = 0; x < s.dialog_w && dx + x < kW; ++x) {
      if (dy + y < kH) p.set(dx + x, dy + y, s.dialog.at(x, y));
    }
  }
  const int px = dx + 160;
  const int py = dy + 10;
  for (int r = 0; r < 18; ++r) {  // the pointer: a white arrow with a black edge
    p.fill(px, py + r, px + r / 2 + 1, py + r + 1, {255, 255, 255});
    p.set(std::min(px + r / 2 + 1, kW - 1), std::min(py + r, kH - 1), {0, 0, 0});
  }
  return {std::move(p.bytes()), gif::frame_delay_cs_at(static_cast<std::uint32_t>(i), kFps)};
}

const std::vector<RgbFrame>& source() {
  static const std::vector<RgbFrame> frames = [] {
    const Scene scene = make_scene();
    std::vector<RgbFrame> out;
    out.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) out.push_back(frame_at(scene, i));
    return out;
  }();
  return frames;
}

// The files of the run, removed at exit.
struct WorkDir {
  fs::path path = fs::temp_directory_path() / fmt::format("capture-gif-bench-{}", ::getpid());
  WorkDir() { fs::create_directories(path); }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& work_dir() {
  static const WorkDir dir;
  return dir.path;
}

// A frame's PSNR against its source, 100 dB for an equal one.
double psnr_of(const std::vector<std::uint8_t>& source, const std::vector<std::uint8_t>& got) {
  double squares = 0;
  for (std::size_t k = 0; k < source.size(); ++k) {
    const double d = double(source[k]) - double(got[k]);
    squares += d * d;
  }
  const double mse = squares / double(source.size());
  return mse == 0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The mean over the source frames of the PSNR of the decoded frame shown
// at each one's start (a frame equal to its source counts as 100 dB).
double mean_psnr(const fs::path& path) {
  auto decoded = gif::decode_gif_to_frames(path);
  if (!decoded || decoded->frames.empty()) return 0;
  const auto& frames = source();
  double sum = 0;
  std::size_t shown = 0;
  std::uint64_t shown_until = decoded->frames[0].delay_cs;
  std::uint64_t at = 0;
  for (const RgbFrame& frame : frames) {
    while (at >= shown_until && shown + 1 < decoded->frames.size()) shown_until += decoded->frames[++shown].delay_cs;
    sum += psnr_of(frame.rgb, decoded->frames[shown].rgb);
    at += frame.delay_cs;
  }
  return sum / double(frames.size());
}

// The mean PSNR the writer's method gives: the palette built as the writer
// builds it, every pixel of every source frame its 5-6-5 cell's colour.
double method_psnr() {
  auto samples = gif::palette_samples(source(), kW, kH);
  if (!samples) return 0;
  auto palette = gif::GlobalPalette::from_rgb_samples(*samples, 255);
  if (!palette) return 0;
  const auto& colors = palette->colors();
  double sum = 0;
  std::vector<std::uint8_t> mapped;
  for (const RgbFrame& frame : source()) {
    mapped.resize(frame.rgb.size());
    for (std::size_t k = 0; k + 2 < frame.rgb.size(); k += 3) {
      const std::size_t at = std::size_t{3} * palette->lut()[gif::rgb565_key(frame.rgb[k], frame.rgb[k + 1], frame.rgb[k + 2])];
      std::copy_n(colors.begin() + static_cast<std::ptrdiff_t>(at), 3, mapped.begin() + static_cast<std::ptrdiff_t>(k));
    }
    sum += psnr_of(frame.rgb, mapped);
  }
  return sum / double(source().size());
}

// The last run's figures of each encoder, for the comparison after them.
struct Figures {
  double fps = 0, bytes = 0, psnr_db = 0;
};
Figures g_ours, g_ffmpeg;

void report(benchmark::State& state, double seconds, const fs::path& path, Figures& figures) {
  state.SetIterationTime(seconds);
  figures = {kFrames / seconds, static_cast<double>(fs::file_size(path)), mean_psnr(path)};
  state.counters["fps"] = figures.fps;
  state.counters["bytes"] = figures.bytes;
  state.counters["psnr_dB"] = figures.psnr_db;
}

void BM_GifOurs(benchmark::State& state) {
  const auto& frames = source();
  const fs::path path = work_dir() / "ours.gif";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto written = gif::write_rgb_gif(path, kW, kH, frames, 255);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!written) {
      state.SkipWithError(written.error().c_str());
      return;
    }
    report(state, took.count(), path, g_ours);
  }
}

void BM_GifFfmpegPalettegenPaletteuse(benchmark::State& state) {
  const auto& frames = source();
  const fs::path path = work_dir() / "ffmpeg.gif";
  const std::string command = fmt::format(
      "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s {}x{} -r {} -i - -filter_complex "
      "'[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse' '{}'",
      kW, kH, kFps, path.string());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) {
      state.SkipWithError("cannot start ffmpeg");
      return;
    }
    for (const RgbFrame& frame : frames) std::fwrite(frame.rgb.data(), 1, frame.rgb.size(), pipe);
    const int status = ::pclose(pipe);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (status != 0) {
      state.SkipWithError("ffmpeg failed (scripts/install-deps.sh installs it)");
      return;
    }
    report(state, took.count(), path, g_ffmpeg);
  }
}

// After both encoders: the PSNRs side by side, ours held to the method's
// (0.01 dB: the decoder's pictures are the palette's colours exactly), and
// the speed and size against ffmpeg's.
void BM_GifPsnrBesideFfmpeg(benchmark::State& state) {
  double method = 0;
  for (auto _ : state) method = method_psnr();
  if (g_ours.fps == 0 || g_ffmpeg.fps == 0) {
    state.SkipWithError("run with BM_GifOurs and BM_GifFfmpegPalettegenPaletteuse before it");
    return;
  }
  state.counters["ours_psnr_dB"] = g_ours.psnr_db;
  state.counters["ffmpeg_psnr_dB"] = g_ffmpeg.psnr_db;
  state.counters["method_psnr_dB"] = method;
  state.counters["speed_x_ffmpeg"] = g_ours.fps / g_ffmpeg.fps;
  state.counters["size_x_ffmpeg"] = g_ours.bytes / g_ffmpeg.bytes;
  const bool same = std::fabs(g_ours.psnr_db - method) <= 0.01;
  state.SetLabel(fmt::format("ours {:.2f} dB, ffmpeg {:.2f} dB (dithered), the method {:.2f} dB: ours {}; {}",
                             g_ours.psnr_db, g_ffmpeg.psnr_db, method,
                             same ? "is the method's" : "is NOT the method's",
                             bench_targets::verdict("our time over ffmpeg's", g_ffmpeg.fps / g_ours.fps, 1, "x")));
}

void BM_PaletteBuild(benchmark::State& state) {
  auto samples = gif::palette_samples(source(), kW, kH);
  if (!samples) {
    state.SkipWithError(samples.error().c_str());
    return;
  }
  const gif::PaletteOptions options{static_cast<unsigned>(state.range(0))};
  for (auto _ : state) {
    auto palette = gif::GlobalPalette::from_rgb_samples(*samples, 255, options);
    benchmark::DoNotOptimize(palette);
  }
  state.SetLabel(options.threads == 1 ? "serial" : "threaded (machine's cores, at most 8)");
}

void BM_GifDecode300Frames(benchmark::State& state) {
  const fs::path path = work_dir() / "decode.gif";
  if (auto written = gif::write_rgb_gif(path, kW, kH, source(), 255); !written) {
    state.SkipWithError(written.error().c_str());
    return;
  }
  std::size_t frames = 0;
  for (auto _ : state) {
    auto decoded = gif::decode_gif_to_frames(path);
    if (!decoded) {
      state.SkipWithError(decoded.error().c_str());
      return;
    }
    frames = decoded->frames.size();
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_GifOurs)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifFfmpegPalettegenPaletteuse)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GifPsnrBesideFfmpeg)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PaletteBuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecode300Frames)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
