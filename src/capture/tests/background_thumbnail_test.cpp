// The background presets' thumbnails: the cache key, the colour and
// gradient readers, the gradient's geometry, and one file per description
// and size.
#include "tavrel_lib/capture/background_thumbnail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture::background_thumbnail {
namespace {

using tvl_models::BackgroundConfig;
using tvl_models::CustomGradient;

Rgb pixel(const tvl_image::Picture& p, std::uint32_t x, std::uint32_t y) {
  const auto* at = p.data.data() + (std::size_t{y} * p.width + x) * 3;
  return {at[0], at[1], at[2]};
}

TEST(BackgroundThumbnail, KeyTextAndItsDigest) {
  const BackgroundConfig preset{.preset_id = "ocean", .preset_type = "gradient", .preset_value = std::nullopt,
                                .custom_color = "#112233",
                                .custom_gradient = CustomGradient{true, "#000000", "#ffffff", 135},
                                .custom_image_url = std::nullopt};
  EXPECT_EQ(key_text(preset),
            R"({"presetId":"ocean","presetType":"gradient","presetValue":null,"customColor":"#112233",)"
            R"("customGradient":{"enabled":true,"color1":"#000000","color2":"#ffffff","angle":135.0},"customImageUrl":null})");
  EXPECT_EQ(key_text({}),
            R"({"presetId":null,"presetType":null,"presetValue":null,"customColor":null,"customGradient":null,"customImageUrl":null})");
  // SHA-256 of the second text, as `sha256sum` prints it.
  EXPECT_EQ(cache_key({}), "d1d20a7db0c0d98c652dd7289df980f861b01bd648b1f28718c4f99c06fa87aa");
  auto other = preset;
  other.custom_gradient->angle = 12.5;
  EXPECT_NE(key_text(other).find(R"("angle":12.5})"), std::string::npos);
}

TEST(BackgroundThumbnail, ColourTexts) {
  struct Case {
    const char* text;
    std::optional<Rgb> color;
    const char* error;
  } const cases[] = {
      {"  #FFaa00\t", Rgb{255, 170, 0}, ""},     {"transparent", Rgb{255, 255, 255}, ""},
      {"#ffaa0", std::nullopt, "Unsupported color format: #ffaa0"},
      {"#fff", std::nullopt, "Unsupported color format: #fff"},
      {"#gg0000", std::nullopt, "Invalid color: #gg0000"},
      {"Transparent", std::nullopt, "Unsupported color format: Transparent"},
      {"rgb(1,2,3)", std::nullopt, "Unsupported color format: rgb(1,2,3)"},
  };
  for (const auto& c : cases) {
    const auto color = parse_color(c.text);
    if (c.color) {
      EXPECT_EQ(color, *c.color) << c.text;
    } else {
      EXPECT_EQ(color.error(), c.error) << c.text;
    }
  }
}

TEST(BackgroundThumbnail, GradientTexts) {
  const auto two = parse_linear_gradient("linear-gradient(135deg, #667eea 0%, #764ba2 100%)");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->angle, 135);
  EXPECT_EQ(two->stops, (std::vector<GradientStop>{{0, {0x66, 0x7e, 0xea}}, {1, {0x76, 0x4b, 0xa2}}}));
  const auto three = parse_linear_gradient("linear-gradient(90deg, #ff0000, #00ff00, #0000ff)");
  ASSERT_TRUE(three.has_value());
  ASSERT_EQ(three->stops.size(), 3u);
  EXPECT_EQ(three->stops[0].position, 0);
  EXPECT_EQ(three->stops[1].position, 0.5);
  EXPECT_EQ(three->stops[2].position, 1);
  const auto clamped = parse_linear_gradient("linear-gradient(0deg, #000000 -10%, #ffffff 150%)");
  ASSERT_TRUE(clamped.has_value());
  EXPECT_EQ(clamped->stops[0].position, 0);
  EXPECT_EQ(clamped->stops[1].position, 1);
  for (const char* text : {"linear-gradient(to right, #fff, #000)", "radial-gradient(#ffffff, #000000)",
                           "linear-gradient(90deg, #ff0000)", "linear-gradient(90deg, #ff0000 20px, #000000)",
                           "linear-gradient(0.5turn, #ff0000, #000000)"}) {
    EXPECT_FALSE(parse_linear_gradient(text).has_value()) << text;
  }
  // A preset whose gradient cannot be read is the default gradient.
  const BackgroundConfig bad{.preset_id = "p", .preset_type = {}, .preset_value = "linear-gradient(to right, #fff, #000)",
                             .custom_color = {}, .custom_gradient = {}, .custom_image_url = {}};
  const auto fallback = render(bad, 16);
  const auto expected = render_gradient(16, 16, default_gradient().stops, 135);
  ASSERT_TRUE(fallback.has_value() && expected.has_value());
  EXPECT_EQ(*fallback, *expected);
}

TEST(BackgroundThumbnail, DirectionsOfTheGradient) {
  const std::vector<GradientStop> black_to_white = {{0, {0, 0, 0}}, {1, {255, 255, 255}}};
  struct Case {
    double angle;
    std::uint32_t dark_x, dark_y, light_x, light_y;  // pixels nearest each end
  } const cases[] = {{90, 0, 5, 9, 5}, {270, 9, 5, 0, 5}, {180, 5, 0, 5, 9}, {0, 5, 9, 5, 0}};
  for (const auto& c : cases) {
    const auto p = render_gradient(10, 10, black_to_white, c.angle);
    ASSERT_TRUE(p.has_value());
    EXPECT_LT(pixel(*p, c.dark_x, c.dark_y)[0], 90) << c.angle;
    EXPECT_GT(pixel(*p, c.light_x, c.light_y)[0], 165) << c.angle;
  }
  // Half the diagonal normalises every direction: a square's horizontal
  // gradient spans t ≈ 0.146 … 0.854, never the end colours.
  const auto flat = render_gradient(100, 100, black_to_white, 90);
  EXPECT_EQ(pixel(*flat, 0, 50)[0], 37);
  EXPECT_EQ(render_gradient(4, 4, {}, 0).error(), "Empty gradient stops");
  EXPECT_EQ(color_at(black_to_white, 0.5), (Rgb{127, 127, 127}));
}

TEST(BackgroundThumbnail, OneFilePerDescriptionAndSize) {
  tvl_testing::TempDir dir;
  const auto folder = [&]() -> std::expected<std::filesystem::path, std::string> { return dir.path(); };
  const BackgroundConfig none{.preset_id = "none", .preset_type = {}, .preset_value = {}, .custom_color = {},
                              .custom_gradient = {}, .custom_image_url = {}};
  const auto small = get_background_thumbnail_path(none, 120, folder);
  ASSERT_TRUE(small.has_value()) << small.error();
  EXPECT_EQ(std::filesystem::path(*small).filename(), cache_key(none) + "_120.png");
  const auto again = get_background_thumbnail_path(none, 120, folder);
  EXPECT_EQ(again, small);
  const auto large = get_background_thumbnail_path(none, 240, folder);
  ASSERT_TRUE(large.has_value());
  EXPECT_NE(*large, *small);
  std::ifstream in(*large, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto picture = tvl_image::load(bytes, tvl_image::ImageFormat::Png);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 240u);
  EXPECT_EQ(pixel(*picture, 7, 7), (Rgb{255, 255, 255}));
  // Nothing but finished thumbnails in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
  }
  const BackgroundConfig image_preset{.preset_id = "photo", .preset_type = {}, .preset_value = "https://x/y.png",
                                      .custom_color = {}, .custom_gradient = {}, .custom_image_url = {}};
  EXPECT_EQ(get_background_thumbnail_path(image_preset, 64, folder).error(), "Unsupported color format: https://x/y.png");
}

}  // namespace
}  // namespace tavrel_lib::capture::background_thumbnail
