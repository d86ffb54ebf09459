#include "tvl_capture_encode/gif_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "frames.h"
#include "gif_files.h"
#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace gif = tvl_capture_encode::gif_codec;
using capture_test::GifFile;
using tvl_capture_encode::RgbFrame;
using capture_test::Bytes;
using capture_test::Frames;

RgbFrame frame_of(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> colour, std::uint16_t delay) {
  RgbFrame f;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) f.rgb.insert(f.rgb.end(), colour.begin(), colour.end());
  f.delay_cs = delay;
  return f;
}

void set_pixel(RgbFrame& f, std::uint32_t width, std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 3> c) {
  std::copy(c.begin(), c.end(), f.rgb.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 3));
}

GifFile written(const std::filesystem::path& path, std::uint16_t w, std::uint16_t h, const std::vector<RgbFrame>& frames) {
  auto ok = gif::write_rgb_gif(path, w, h, frames, 255);
  EXPECT_TRUE(ok.has_value()) << ok.error();
  std::string error;
  auto file = capture_test::inspect_gif(path, &error);
  EXPECT_TRUE(file.has_value()) << error;
  return file.value_or(GifFile{});
}

TEST(GifSums, QualityToColours) {
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> table = {
      {0, 255},  {1, 255},  {10, 255}, {11, 245}, {12, 236}, {13, 226}, {14, 217}, {15, 207}, {16, 198},
      {17, 188}, {18, 179}, {19, 169}, {20, 160}, {21, 150}, {22, 140}, {23, 131}, {24, 121}, {25, 112},
      {26, 102}, {27, 93},  {28, 83},  {29, 74},  {30, 64},  {31, 64},  {1000, 64}};
  for (const auto& [quality, colours] : table) EXPECT_EQ(gif::quality_to_colors(quality), colours) << quality;
}

TEST(GifSums, OutputDimensionsForEachPreset) {
  using tvl_models::GifResolution;
  struct Case {
    std::uint32_t w, h;
    GifResolution preset;
    double scale;
    std::uint32_t out_w, out_h;
  };
  const std::vector<Case> cases = {
      {2880, 1800, GifResolution::kSmall, 2, 1200, 750},   {2880, 1800, GifResolution::kBalanced, 2, 1440, 900},
      {2880, 1800, GifResolution::kSharp, 2, 2880, 1800},  {800, 600, GifResolution::kSmall, 2, 800, 600},
      {800, 600, GifResolution::kBalanced, 2, 800, 600},   {1600, 1200, GifResolution::kSmall, 1, 1200, 900},
      {0, 600, GifResolution::kSmall, 1, 1, 600},          {3000, 10, GifResolution::kBalanced, 1, 3000, 10},
      {3000, 10, GifResolution::kBalanced, 4, 1200, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gif::compute_output_dimensions_for(c.w, c.h, c.preset, c.scale), std::make_pair(c.out_w, c.out_h))
        << c.w << "x" << c.h << " at " << c.scale;
  }
}

TEST(GifSums, FrameDelaysAddUpWithoutDrift) {
  const auto delays = [](std::uint32_t fps, std::uint32_t count) {
    std::vector<int> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(gif::frame_delay_cs_at(i, fps));
    return out;
  };
  EXPECT_EQ(delays(30, 6), (std::vector<int>{3, 3, 4, 3, 3, 4}));
  EXPECT_EQ(delays(15, 6), (std::vector<int>{6, 7, 7, 6, 7, 7}));
  EXPECT_EQ(delays(0, 3), (std::vector<int>{100, 100, 100}));
  EXPECT_EQ(delays(1, 3), (std::vector<int>{100, 100, 100}));
  const auto thousand = delays(1000, 20);
  for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(thousand[i], (i % 10 == 9) ? 1 : 0) << i;
  int total = 0;
  for (int d : delays(30, 300)) total += d;
  EXPECT_EQ(total, 1000);  // ten seconds
}

TEST(GifSums, DownsampleRgb) {
  auto big = gif::downsample_rgb(Bytes(400 * 300 * 3, 9), 400, 300, 40000);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->size(), 231u * 173 * 3);
  EXPECT_TRUE(std::all_of(big->begin(), big->end(), [](std::uint8_t v) { return v == 9; }));
  // At or under the limit the whole buffer comes back, extra bytes and all.
  Bytes small(200 * 200 * 3 + 2, 5);
  EXPECT_EQ(gif::downsample_rgb(small, 200, 200, 40000), small);
  EXPECT_EQ(gif::downsample_rgb(Bytes(15), 0, 5, 40000).error(), "Zero-sized frame");
  EXPECT_EQ(gif::downsample_rgb(Bytes(29), 2, 5, 40000).error(), "Invalid frame dimensions");
}

TEST(GifSums, PaletteSamplesEveryEighthOfTheFrames) {
  // Each frame a colour of its own tells which frames were sampled.
  const auto sampled = [](std::size_t count) {
    std::vector<RgbFrame> frames;
    for (std::size_t i = 0; i < count; ++i) frames.push_back(frame_of(2, 2, {static_cast<std::uint8_t>(i), 0, 0}, 1));
    auto samples = gif::palette_samples(frames, 2, 2);
    EXPECT_TRUE(samples.has_value());
    std::vector<int> which;
    for (const auto& s : *samples) which.push_back(s[0]);
    return which;
  };
  EXPECT_EQ(sampled(16), (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14}));
  EXPECT_EQ(sampled(23).size(), 12u);
  EXPECT_EQ(sampled(7), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(sampled(0).empty());
}

TEST(GifSums, ChangedBounds) {
  const Bytes a(10 * 6, 0);
  EXPECT_FALSE(gif::changed_bounds(a, a, 10, 6));
  EXPECT_FALSE(gif::changed_bounds(Bytes{}, Bytes{}, 10, 0));
  Bytes b = a;
  b[5 * 10 + 2] = 1;
  b[1 * 10 + 7] = 1;
  EXPECT_EQ(gif::changed_bounds(a, b, 10, 6), (gif::Bounds{2, 1, 7, 5}));
}

class GifWriterTest : public testing::Test {
 protected:
  tvl_testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "out.gif";
};

TEST_F(GifWriterTest, OneFrameIsTheWholeCanvasWithoutTransparencyLoopingForever) {
  const GifFile file = written(path_, 5, 4, {frame_of(5, 4, {200, 10, 10}, 7)});
  EXPECT_EQ(file.width, 5);
  EXPECT_EQ(file.height, 4);
  EXPECT_EQ(file.loop_count, 0);
  ASSERT_EQ(file.images.size(), 1u);
  const auto& image = file.images[0];
  EXPECT_EQ(std::tie(image.left, image.top, image.width, image.height), std::make_tuple(0, 0, 5, 4));
  EXPECT_EQ(image.disposal, 1);
  EXPECT_EQ(image.delay_cs, 7);
  EXPECT_EQ(image.transparent, -1);
  EXPECT_FALSE(image.user_input);
  EXPECT_FALSE(image.interlaced);
  EXPECT_FALSE(image.local_colors);
  // One colour and the transparent black after it.
  EXPECT_EQ(Bytes(file.global_colors.begin(), file.global_colors.begin() + 6), (Bytes{200, 10, 10, 0, 0, 0}));
}

TEST_F(GifWriterTest, EqualFramesFoldIntoOneWithTheSumOfTheirDelays) {
  const auto red = frame_of(4, 4, {200, 10, 10}, 10);
  auto twenty = red;
  twenty.delay_cs = 20;
  auto thirty = red;
  thirty.delay_cs = 30;
  GifFile file = written(path_, 4, 4, {red, twenty, thirty});
  ASSERT_EQ(file.images.size(), 1u);
  EXPECT_EQ(file.images[0].delay_cs, 60);

  std::vector<RgbFrame> long_run(3, red);
  for (auto& f : long_run) f.delay_cs = 30000;
  file = written(path_, 4, 4, long_run);
  ASSERT_EQ(file.images.size(), 1u);
  EXPECT_EQ(file.images[0].delay_cs, 65535);

  // RGB that differs only within one 5-6-5 key maps to the same indices.
  auto near = red;
  near.rgb[0] = 203;
  file = written(path_, 4, 4, {red, near});
  EXPECT_EQ(file.images.size(), 1u);
}

TEST_F(GifWriterTest, LaterFramesStoreOnlyTheChangedRectangleOverTransparency) {
  const auto grey = frame_of(10, 8, {128, 128, 128}, 0);
  auto one = grey;
  set_pixel(one, 10, 6, 3, {250, 0, 0});
  auto two = one;
  set_pixel(two, 10, 2, 5, {0, 0, 250});
  set_pixel(two, 10, 7, 1, {0, 250, 0});
  const GifFile file = written(path_, 10, 8, {grey, one, two});
  ASSERT_EQ(file.images.size(), 3u);
  const int transparent = file.images[1].transparent;
  ASSERT_GE(transparent, 3);  // after the colours
  EXPECT_EQ(file.images[0].delay_cs, 0);  // no minimum

  const auto& single = file.images[1];
  EXPECT_EQ(std::tie(single.left, single.top, single.width, single.height), std::make_tuple(6, 3, 1, 1));
  EXPECT_NE(single.indices[0], transparent);
  const auto& rect = file.images[2];
  EXPECT_EQ(std::tie(rect.left, rect.top, rect.width, rect.height), std::make_tuple(2, 1, 6, 5));
  EXPECT_EQ(rect.transparent, transparent);
  EXPECT_EQ(rect.disposal, 1);
  int shown = 0;
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool changed = (x == 0 && y == 4) || (x == 5 && y == 0);
      EXPECT_EQ(rect.indices[y * 6 + x] != transparent, changed) << x << "," << y;
      shown += changed;
    }
  }
  EXPECT_EQ(shown, 2);

  // Drawn as a viewer draws them, every frame is its input.
  auto decoded = gif::decode_gif_to_frames(path_);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->frames.size(), 3u);
  EXPECT_EQ(decoded->frames[2].rgb, two.rgb);
}

TEST_F(GifWriterTest, FailuresNameTheirCauseAndLeaveNoFile) {
  const auto two_by_two = frame_of(2, 2, {9, 9, 9}, 1);
  std::vector<RgbFrame> sixteen(16, two_by_two);
  for (std::size_t i = 0; i < sixteen.size(); ++i) sixteen[i].rgb[0] = static_cast<std::uint8_t>(i * 16);
  auto short_second = sixteen;
  short_second[1].rgb.resize(11);  // not sampled: found at its turn
  auto short_first = sixteen;
  short_first[0].rgb.resize(11);  // sampled

  struct Case {
    std::string name;
    std::uint16_t w, h;
    std::vector<RgbFrame> frames;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no_frames", 2, 2, {}, "No frames to encode"},
      {"unsampled_short_frame", 2, 2, short_second, "Frame length 11 != 2x2x3"},
      {"sampled_short_frame", 2, 2, short_first, "Invalid frame dimensions"},
      {"zero_width", 0, 2, {RgbFrame{}}, "Zero-sized frame"},
      {"ragged_sample", 2, 2, {RgbFrame{Bytes(13, 1), 1}}, "Palette sample length is not a multiple of 3"},
      {"long_frame", 10, 10, {frame_of(10, 10, {1, 2, 3}, 1), RgbFrame{Bytes(303, 0), 1}}, "Frame length 303 != 10x10x3"},
  };
  for (const auto& c : cases) {
    auto result = gif::write_rgb_gif(path_, c.w, c.h, c.frames, 255);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << c.name;
  }
  EXPECT_EQ(gif::write_rgb_gif(dir_ / "missing" / "out.gif", 2, 2, sixteen, 255).error(),
            "Create: No such file or directory");
}

TEST_F(GifWriterTest, AFailedWriteLeavesAnEarlierFileAsItWas) {
  tvl_testing::TempDir dir;
  const auto path = dir / "kept.gif";
  ASSERT_TRUE(gif::write_rgb_gif(path, 2, 2, Frames{frame_of(2, 2, {1, 2, 3}, 5)}, 255));
  const std::string before = tvl_testing::read_file(path);
  EXPECT_FALSE(gif::write_rgb_gif(path, 2, 2, Frames{RgbFrame{Bytes(5), 1}}, 255));
  EXPECT_EQ(tvl_testing::read_file(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A step between two greys: shrinking (the triangle filter) keeps every
// value between them; growing even one pixel (Catmull-Rom) overshoots
// beside the edge. Equal sizes are not resampled at all.
TEST_F(GifWriterTest, ScaledWritesPickTheirFilterByDirection) {
  const auto step = [](std::uint32_t w, std::uint32_t h) {
    RgbFrame f;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t v = x < w / 2 ? 64 : 192;
        f.rgb.insert(f.rgb.end(), {v, v, v});
      }
    }
    f.delay_cs = 5;
    return f;
  };
  const auto levels = [&](std::uint16_t sw, std::uint16_t sh, std::uint16_t ow, std::uint16_t oh) {
    auto ok = gif::write_rgb_gif_scaled(path_, sw, sh, ow, oh, Frames{step(sw, sh)}, 255);
    EXPECT_TRUE(ok.has_value()) << ok.error();
    auto decoded = gif::decode_gif_to_frames(path_);
    EXPECT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, ow);
    EXPECT_EQ(decoded->height, oh);
    std::set<int> seen;
    for (std::size_t i = 0; i < decoded->frames[0].rgb.size(); i += 3) seen.insert(decoded->frames[0].rgb[i]);
    return seen;
  };
  EXPECT_EQ(levels(40, 6, 40, 6), (std::set<int>{64, 192}));
  const auto shrunk = levels(800, 6, 400, 3);
  EXPECT_GE(*shrunk.begin(), 64);
  EXPECT_LE(*shrunk.rbegin(), 192);
  const auto grown = levels(400, 3, 401, 3);
  EXPECT_LT(*grown.begin(), 64);
  EXPECT_GT(*grown.rbegin(), 192);
  EXPECT_EQ(gif::write_rgb_gif_scaled(path_, 4, 4, 2, 2, Frames{RgbFrame{Bytes(47), 1}}, 255).error(),
            "Invalid frame dimensions");
}

}  // namespace
