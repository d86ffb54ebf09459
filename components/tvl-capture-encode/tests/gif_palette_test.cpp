#include "tvl_capture_encode/gif_palette.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "frames.h"

namespace {

using tvl_capture_encode::gif_codec::GlobalPalette;
using tvl_capture_encode::gif_codec::rgb565_key;
using capture_test::Bytes;

Bytes pixels(std::initializer_list<std::array<std::uint8_t, 3>> colours, std::initializer_list<int> counts) {
  Bytes out;
  auto count = counts.begin();
  for (const auto& c : colours) {
    for (int i = 0; i < *count; ++i) out.insert(out.end(), c.begin(), c.end());
    ++count;
  }
  return out;
}

GlobalPalette build(const std::vector<Bytes>& samples, std::uint16_t max_colors) {
  auto palette = GlobalPalette::from_rgb_samples(samples, max_colors);
  EXPECT_TRUE(palette.has_value()) << palette.error();
  return std::move(*palette);
}

TEST(GlobalPalette, OneColourStillGetsTheTransparentBlackEntry) {
  const GlobalPalette palette = build({pixels({{40, 80, 120}}, {50})}, 255);
  EXPECT_EQ(palette.colors(), (Bytes{40, 80, 120}));
  EXPECT_EQ(palette.table(), (Bytes{40, 80, 120, 0, 0, 0}));
  const Bytes many = pixels({{0, 0, 0}, {255, 255, 255}, {40, 80, 120}}, {1, 1, 1});
  EXPECT_EQ(palette.index_map(many), (Bytes{0, 0, 0}));
}

TEST(GlobalPalette, ColoursOfOneKeyShareACellAndItsMean) {
  ASSERT_EQ(rgb565_key(8, 4, 8), rgb565_key(15, 7, 15));
  const GlobalPalette palette = build({pixels({{8, 4, 8}, {15, 7, 15}}, {1, 1})}, 255);
  EXPECT_EQ(palette.colors(), (Bytes{11, 5, 11}));
}

TEST(GlobalPalette, TheColourCountIsHeldToTwoAndTo255) {
  const Bytes three = pixels({{0, 0, 0}, {128, 0, 0}, {255, 0, 0}}, {1, 1, 1});
  for (std::uint16_t max : {0, 1, 2}) EXPECT_EQ(build({three}, max).size(), 2u) << max;

  Bytes spread;
  for (int i = 0; i < 300; ++i) {
    // 300 cells far apart: every channel a multiple of 8 (one 5-6-5 cell each).
    const int key = (i * 211) % 32768;
    spread.insert(spread.end(), {static_cast<std::uint8_t>((key >> 10) << 3), static_cast<std::uint8_t>(((key >> 5) & 31) << 3),
                                 static_cast<std::uint8_t>((key & 31) << 3)});
  }
  EXPECT_EQ(build({spread}, 255).size(), 255u);
  EXPECT_EQ(build({spread}, 300).size(), 255u);
}

TEST(GlobalPalette, BadSamplesAreRefused) {
  struct Case {
    std::vector<Bytes> samples;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{Bytes(6, 1), Bytes{}, Bytes(4, 1)}, "Palette sample length is not a multiple of 3"},
      {{Bytes{}}, "No pixels to build a palette from"},
      {{}, "No pixels to build a palette from"},
  };
  for (const auto& c : cases) {
    auto palette = GlobalPalette::from_rgb_samples(c.samples, 255);
    ASSERT_FALSE(palette.has_value());
    EXPECT_EQ(palette.error(), c.error);
  }
}

TEST(GlobalPalette, IndexMapTakesWholeTriplesOnly) {
  const GlobalPalette palette = build({pixels({{10, 10, 10}, {200, 200, 200}}, {1, 1})}, 255);
  EXPECT_EQ(palette.index_map(Bytes(7, 200)).size(), 2u);
  EXPECT_TRUE(palette.index_map(Bytes(2, 200)).empty());
}

// The cut: the channel with the widest range (red before green before blue
// on ties), the box with the highest range × weight (the earlier on ties),
// at the weighted median.
TEST(GlobalPalette, MedianCutChoosesItsChannelAndBoxAsTheRulesSay) {
  struct Case {
    std::string name;
    Bytes samples;
    std::uint16_t max;
    Bytes colours;
  };
  const std::vector<Case> cases = {
      // Red and green ranges equal: cut on red, so the halves differ in red.
      {"red_over_green", pixels({{0, 0, 0}, {0, 96, 0}, {96, 0, 0}, {96, 96, 0}}, {1, 1, 1, 1}), 2,
       {0, 48, 0, 96, 48, 0}},
      // Blue as wide as red: still red.
      {"blue_only_when_wider", pixels({{0, 0, 0}, {0, 0, 96}, {96, 0, 0}, {96, 0, 96}}, {1, 1, 1, 1}), 2,
       {0, 0, 48, 96, 0, 48}},
      // After the first cut two boxes score alike: the first is cut again,
      // and its new half goes to the end.
      {"earlier_box_on_ties", pixels({{0, 0, 0}, {64, 0, 0}, {128, 0, 0}, {192, 0, 0}}, {1, 1, 1, 1}), 3,
       {0, 0, 0, 160, 0, 0, 64, 0, 0}},
      // Weights 10 and 1: each cell gets a box, in either order.
      {"heavy_first", pixels({{0, 0, 0}, {200, 0, 0}}, {10, 1}), 2, {0, 0, 0, 200, 0, 0}},
      {"heavy_last", pixels({{0, 0, 0}, {200, 0, 0}}, {1, 10}), 2, {0, 0, 0, 200, 0, 0}},
      // A box's colour is the weighted mean of its cells, rounded half up:
      // (3 × 0 + 1 × 8 + 4 / 2) / 4 = 2.
      {"weighted_mean", pixels({{0, 0, 0}, {8, 0, 0}, {248, 0, 0}}, {3, 1, 4}), 2, {2, 0, 0, 248, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build({c.samples}, c.max).colors(), c.colours) << c.name;
  }
}

// Every key maps to the nearest colour by 2 dr² + 4 dg² + 3 db² from the
// key's bit-replicated expansion, the lowest index on ties; and the table
// is the same however many threads fill it.
TEST(GlobalPalette, LookupTableIsTheNearestColourForEveryKeyWithAnyThreadCount) {
  Bytes sample;
  std::mt19937 random(11);
  for (int i = 0; i < 20000; ++i) {
    sample.push_back(static_cast<std::uint8_t>(random()));
    sample.push_back(static_cast<std::uint8_t>(random() % 128));
    sample.push_back(static_cast<std::uint8_t>(random() % 64 + 100));
  }
  auto serial = GlobalPalette::from_rgb_samples(std::vector<Bytes>{sample}, 200, {.threads = 1});
  ASSERT_TRUE(serial.has_value());
  const Bytes& colours = serial->colors();
  for (std::uint32_t k = 0; k < 65536; ++k) {
    const int r5 = k >> 11, g6 = (k >> 5) & 63, b5 = k & 31;
    const int r = (r5 << 3) | (r5 >> 2), g = (g6 << 2) | (g6 >> 4), b = (b5 << 3) | (b5 >> 2);
    long best = std::numeric_limits<long>::max();
    int best_index = -1;
    for (std::size_t i = 0; i < colours.size() / 3; ++i) {
      const long d = 2L * (r - colours[3 * i]) * (r - colours[3 * i]) + 4L * (g - colours[3 * i + 1]) * (g - colours[3 * i + 1]) +
                     3L * (b - colours[3 * i + 2]) * (b - colours[3 * i + 2]);
      if (d < best) {
        best = d;
        best_index = static_cast<int>(i);
      }
    }
    ASSERT_EQ(serial->lut()[k], best_index) << "key " << k;
  }
  for (unsigned threads : {2u, 3u, 7u, 16u}) {
    auto threaded = GlobalPalette::from_rgb_samples(std::vector<Bytes>{sample}, 200, {.threads = threads});
    ASSERT_TRUE(threaded.has_value());
    EXPECT_EQ(threaded->lut(), serial->lut()) << threads << " threads";
  }
}

}  // namespace
