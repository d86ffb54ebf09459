// A scrolling capture's work at 1080p: 20 frames of 1920 × 1080 cut from a
// long web page (a browser's tool bar above and a status bar below that
// stay still, text, headings, rules and pictures that scroll), each moved
// on from the one before by 0 to 400 lines, some by a fraction of a line as
// a smooth scroll leaves them; every successive pair aligned and the
// frames stitched into one picture. Reported: frames per second through
// alignment and stitching (target at least 11, the watch period of 90 ms of
// a scrolling capture), the pairs verified, the largest error of a shift found and
// the stitched height against the page's. Beside it, one `align_vertical` of a 1600 × 1000 pair moved
// by 150 lines.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tvl_capture_encode/align.h"
#include "tvl_capture_encode/image.h"
#include "tvl_capture_encode/stitch.h"

namespace {

namespace align = tvl_capture_encode::align;
namespace scroll = tvl_capture_encode::scroll;
using tvl_capture_encode::RgbaImage;
using tvl_capture_encode::RgbaView;

constexpr std::uint32_t kToolBar = 80;
constexpr std::uint32_t kStatusBar = 24;
// The moves between successive frames: none, small, a page and fractions.
const std::vector<double> kShifts = {120, 0, 37, 400, 250.5, 180, 60, 333, 15, 210.4, 95,
                                     400, 145, 280, 72.6, 0, 190, 305, 48};

void fill(RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t r,
          std::uint8_t g, std::uint8_t b) {
  for (std::uint32_t y = y0; y < std::min(y1, image.height); ++y) {
    for (std::uint32_t x = x0; x < std::min(x1, image.width); ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
}

// A long page: paragraphs of anti-aliased words, headings, rules between
// sections and a picture now and then, on white.
RgbaImage web_page(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  RgbaImage page{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255)};
  std::mt19937 rng(seed);
  std::uint32_t y = 20;
  const std::uint32_t left = width / 6;
  const std::uint32_t right = width - width / 6;
  while (y + 60 < height) {
    const std::uint32_t kind = rng() % 10;
    if (kind == 0) {  // a picture
      const std::uint32_t h = 120 + rng() % 200;
      for (std::uint32_t r = 0; r < h && y + r < height; ++r) {
        for (std::uint32_t x = left; x < left + width / 3; ++x) {
          std::uint8_t* p = &page.pixels[(std::size_t{y + r} * width + x) * 4];
          p[0] = static_cast<std::uint8_t>((x * 3 + r) & 0xff);
          p[1] = static_cast<std::uint8_t>((r * 2 + seed) & 0xff);
          p[2] = static_cast<std::uint8_t>(200 - (x & 0x7f));
        }
      }
      y += h + 24;
      continue;
    }
    if (kind == 1) {  // a rule and a heading
      fill(page, left, y, right, y + 1, 200, 200, 200);
      y += 16;
    }
    const std::uint32_t line_height = kind == 1 ? 28 : 16;
    const std::uint32_t lines = kind == 1 ? 1 : 3 + rng() % 6;
    for (std::uint32_t l = 0; l < lines; ++l) {
      std::uint32_t x = left;
      const std::uint32_t end = l + 1 == lines ? left + (right - left) * (30 + rng() % 60) / 100 : right;
      while (x + 20 < end) {
        const std::uint32_t word = 12 + rng() % 80;
        for (std::uint32_t c = x; c < std::min(x + word, end); ++c) {
          if (rng() % 3 == 0) continue;
          const std::uint32_t top = y + rng() % 3;
          const std::uint32_t bottom = y + line_height - rng() % 4;
          const auto ink = static_cast<std::uint8_t>(30 + rng() % 140);
          fill(page, c, top, c + 1, bottom, ink, ink, static_cast<std::uint8_t>(kind == 1 ? 120 : ink));
        }
        x += word + 7;
      }
      y += line_height + 8;
    }
    y += 18;
  }
  return page;
}

// The browser's view of the page at a scroll position: the bars fixed,
// the content between them sampled linearly at a fractional offset.
RgbaImage browser_frame(const RgbaImage& page, std::uint32_t height, double offset) {
  const std::uint32_t width = page.width;
  RgbaImage frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255)};
  fill(frame, 0, 0, width, kToolBar, 222, 225, 230);
  fill(frame, 200, 24, width - 200, 56, 255, 255, 255);  // the address field
  fill(frame, 0, height - kStatusBar, width, height, 235, 235, 238);
  const auto whole = static_cast<std::uint32_t>(std::floor(offset));
  const double frac = offset - whole;
  const std::size_t row = std::size_t{width} * 4;
  for (std::uint32_t y = kToolBar; y < height - kStatusBar; ++y) {
    const std::uint32_t source = whole + (y - kToolBar);
    const std::uint8_t* a = &page.pixels[source * row];
    const std::uint8_t* b = &page.pixels[std::min(source + 1, page.height - 1) * row];
    std::uint8_t* out = &frame.pixels[y * row];
    for (std::size_t k = 0; k < row; ++k) out[k] = static_cast<std::uint8_t>(std::lround(a[k] * (1 - frac) + b[k] * frac));
  }
  return frame;
}

struct Recording {
  std::vector<RgbaImage> frames;
  std::vector<RgbaView> views;
  double page_lines = 0;  // the content the frames show, top to bottom
};

const Recording& recording() {
  static const Recording r = [] {
    constexpr std::uint32_t kWidth = 1920;
    constexpr std::uint32_t kHeight = 1080;
    const std::uint32_t content = kHeight - kToolBar - kStatusBar;
    double total = 0;
    for (const double s : kShifts) total += s;
    const RgbaImage page = web_page(kWidth, content + static_cast<std::uint32_t>(total) + 2, 5);
    Recording out;
    double offset = 0;
    out.frames.push_back(browser_frame(page, kHeight, offset));
    for (const double s : kShifts) {
      offset += s;
      out.frames.push_back(browser_frame(page, kHeight, offset));
    }
    for (const RgbaImage& f : out.frames) out.views.push_back(f.view());
    out.page_lines = kHeight + total;
    return out;
  }();
  return r;
}

void BM_AlignAndStitch1080p(benchmark::State& state) {
  const Recording& r = recording();
  std::size_t verified = 0;
  std::uint32_t height = 0;
  double worst = 0;
  for (auto _ : state) {
    const auto overlaps = scroll::align_all_pairs(r.views, 0, r.views.size() - 1, false);
    const RgbaImage stitched = scroll::stitch_frames_with_overlaps(r.views, overlaps, false);
    verified = static_cast<std::size_t>(
        std::count_if(overlaps.begin(), overlaps.end(), [](const align::AlignResult& a) { return a.verified(); }));
    height = stitched.height;
    worst = 0;
    for (std::size_t i = 0; i < overlaps.size(); ++i) worst = std::max(worst, std::fabs(overlaps[i].disp - kShifts[i]));
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(r.views.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pairs_verified"] = static_cast<double>(verified);
  state.counters["pairs"] = static_cast<double>(r.views.size() - 1);
  state.counters["stitched_height"] = height;
  state.counters["page_height"] = r.page_lines;
  state.counters["worst_shift_error"] = worst;
}

void BM_AlignVertical1600x1000(benchmark::State& state) {
  const RgbaImage page = web_page(1600, 1000 + 160, 9);
  const RgbaImage previous = browser_frame(page, 1000, 0);
  const RgbaImage current = browser_frame(page, 1000, 150);
  align::AlignResult result;
  for (auto _ : state) {
    result = align::align_vertical(previous.view(), current.view());
    benchmark::DoNotOptimize(result);
  }
  state.counters["disp"] = result.disp;
  state.counters["verified"] = result.verified() ? 1 : 0;
}

BENCHMARK(BM_AlignAndStitch1080p)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_AlignVertical1600x1000)->Unit(benchmark::kMillisecond);

}  // namespace
