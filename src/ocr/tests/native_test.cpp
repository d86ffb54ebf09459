#include "tavrel_lib/ocr/native.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tvl_testing/temp_dir.h"
#include "text_fixture.h"

namespace tavrel_lib::ocr {
namespace {

Observation line(std::string text, double y, double h = 0.05, double x = 0.1, double confidence = 0.9) {
  return Observation{.text = std::move(text), .confidence = confidence, .x = x, .y = y, .w = 0.5, .h = h};
}

TEST(NativeAssembly, TextRunsFromTheTopDownJoinedByRows) {
  const struct {
    const char* name;
    std::vector<Observation> observations;
    std::string text;
  } cases[] = {
      {"y alone orders a row", {line("right", 0.5001, 0.05, 0.6), line("left", 0.5000, 0.05, 0.1)}, "right left"},
      {"equal y keeps the given order", {line("a", 0.5), line("b", 0.5), line("c", 0.5)}, "a b c"},
      {"exactly half the height joins with a space", {line("a", 0.5, 0.25), line("b", 0.375)}, "a b"},
      {"more than half starts a line", {line("a", 0.5, 0.25), line("b", 0.25)}, "a\nb"},
      {"bottom line given first", {line("bottom", 0.1), line("top", 0.8)}, "top\nbottom"},
      {"empty text keeps its separator", {line("a", 0.8), line("", 0.5), line("c", 0.2)}, "a\n\nc"},
  };
  for (const auto& c : cases) EXPECT_EQ(assemble_observations(c.observations, 100, 100).text, c.text) << c.name;
}

TEST(NativeAssembly, BlocksArePixelsFromTheTopLeft) {
  const struct {
    const char* name;
    Observation observation;
    std::uint32_t width, height;
    OcrTextBlock block;
  } cases[] = {
      {"half a pixel rounds away from zero", {.text = "t", .confidence = 1, .x = 0.25, .y = 0, .w = 0.5, .h = 1}, 2,
       10, {.text = "t", .confidence = 1, .x = 1, .y = 0, .width = 1, .height = 10}},
      {"top edge above the image", {.text = "t", .confidence = 1, .x = 0, .y = 0.9, .w = 1, .h = 0.2}, 100, 100,
       {.text = "t", .confidence = 1, .x = 0, .y = 0, .width = 100, .height = 20}},
      {"left of the image", {.text = "t", .confidence = 1, .x = -0.1, .y = 0.5, .w = 0.2, .h = 0.25}, 100, 100,
       {.text = "t", .confidence = 1, .x = 0, .y = 25, .width = 20, .height = 25}},
      {"not a number", {.text = "t", .confidence = 1, .x = std::nan(""), .y = 0, .w = 0, .h = 0}, 100, 100,
       {.text = "t", .confidence = 1, .x = 0, .y = 100, .width = 0, .height = 0}},
  };
  for (const auto& c : cases) {
    const OcrResult result = assemble_observations({c.observation}, c.width, c.height);
    ASSERT_EQ(result.blocks.size(), 1U) << c.name;
    EXPECT_EQ(result.blocks[0], c.block) << c.name;
  }
}

TEST(NativeAssembly, DetailsListEachObservationInTheSameOrientationAsItsBlock) {
  const OcrResult result = assemble_observations(
      {{.text = "say \"hi\"\n", .confidence = 1, .x = 0.25, .y = 0.5, .w = 0.125, .h = 0.0625},
       {.text = "é", .confidence = static_cast<double>(0.3F), .x = 0, .y = 0, .w = 1, .h = 0.5}},
      160, 160);
  EXPECT_EQ(result.details,
            R"([{"block_num":"0","conf":"1","height":"0.0625","left":"0.25","level":"0","line_num":"0",)"
            R"("page_num":"0","par_num":"0","text":"say \"hi\"\n","top":"0.4375","width":"0.125","word_num":"0"},)"
            R"({"block_num":"0","conf":"0.30000001192092896","height":"0.5","left":"0","level":"0","line_num":"0",)"
            R"("page_num":"0","par_num":"0","text":"é","top":"0.5","width":"1","word_num":"0"}])");
  // The first box's top edge: 0.4375 of 160 pixels from the top.
  EXPECT_EQ(result.blocks[0].y, 70U);
  EXPECT_EQ(result.blocks[0].text, "say \"hi\"\n");
  EXPECT_EQ(result.text, "say \"hi\"\n\né");
}

TEST(NativeAssembly, ConfidenceIsTheMeanAndPresentWithoutObservations) {
  EXPECT_EQ(assemble_observations({line("a", 0.9, 0.05, 0.1, 0.5), line("b", 0.5, 0.05, 0.1, 0.5),
                                   line("c", 0.1, 0.05, 0.1, 0.5)},
                                  10, 10)
                .confidence,
            0.5);
  EXPECT_EQ(assemble_observations({line("a", 0.9, 0.05, 0.1, 0.25), line("b", 0.5, 0.05, 0.1, 0.75)}, 10, 10)
                .confidence,
            0.5);
  const OcrResult empty = assemble_observations({}, 10, 10);
  EXPECT_EQ(empty, (OcrResult{.text = "", .details = "[]", .confidence = 0.0, .blocks = {}}));
}

TEST(NativeGrey, LumaOfEachLayoutWithAlphaIgnored) {
  using tvl_image::Picture;
  using tvl_image::Samples;
  const auto u16 = [](std::initializer_list<std::uint16_t> samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), std::data(samples), bytes.size());
    return bytes;
  };
  const auto f32 = [](std::initializer_list<float> samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), std::data(samples), bytes.size());
    return bytes;
  };
  const struct {
    const char* name;
    Picture picture;
    std::vector<std::uint8_t> grey;
  } cases[] = {
      {"RGB weights", {.width = 3, .height = 1, .channels = 3, .samples = Samples::U8,
                       .data = {255, 0, 0, 0, 255, 0, 0, 0, 255}}, {54, 182, 18}},
      {"transparent black is black", {.width = 1, .height = 1, .channels = 4, .samples = Samples::U8,
                                      .data = {0, 0, 0, 0}}, {0}},
      {"grey with alpha", {.width = 2, .height = 1, .channels = 2, .samples = Samples::U8, .data = {200, 0, 7, 255}},
       {200, 7}},
      {"16-bit grey", {.width = 2, .height = 1, .channels = 1, .samples = Samples::U16, .data = u16({65535, 257})},
       {255, 1}},
      {"float RGBA clamped", {.width = 2, .height = 1, .channels = 4, .samples = Samples::F32,
                              .data = f32({2.0F, 2.0F, 2.0F, 0.0F, -1.0F, 0.5F, -1.0F, 1.0F})}, {255, 92}},
  };
  for (const auto& c : cases) EXPECT_EQ(to_grey(c.picture).pixels, c.grey) << c.name;
}

// The source's own reading of a screen's text: every box inside the picture.
void expect_boxes_inside(const OcrResult& result, const tvl_image::Picture& picture) {
  ASSERT_FALSE(result.blocks.empty());
  for (const OcrTextBlock& block : result.blocks) {
    EXPECT_LE(std::uint64_t{block.x} + block.width, picture.width) << block.text;
    EXPECT_LE(std::uint64_t{block.y} + block.height, picture.height) << block.text;
    EXPECT_GT(block.width, 0U);
    EXPECT_GT(block.height, 0U);
  }
}

std::string without_spaces(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
  return text;
}

TEST(NativeSource, ReadsRenderedTextInEnglishAndChinese) {
  tvl_testing::TempDir dir;
  const struct {
    const char* text;
    const char* font;
    std::vector<std::string> languages;
  } cases[] = {
      {"Hello 123", "DejaVu Sans 28", {"en"}},
      {"Hello 123", "DejaVu Sans 28", {"en", "zh"}},
      {"你好世界", "Noto Sans CJK SC 32", {"zh"}},
  };
  for (const auto& c : cases) {
    const auto picture = testing::load_picture(testing::render_text(dir / "text.png", c.text, c.font));
    auto result = perform_ocr_native(picture, parse_languages(c.languages), tesseract_library_source());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(without_spaces(result->text), without_spaces(c.text)) << c.font;
    expect_boxes_inside(*result, picture);
    EXPECT_GT(*result->confidence, 0.5);
    EXPECT_LE(*result->confidence, 1.0);
  }
}

// A page of `lines` numbered lines, tall enough to be read in strips.
tvl_image::Picture page_of_lines(const std::filesystem::path& png, int lines) {
  std::string text;
  for (int line = 1; line <= lines; ++line) text += "Line " + std::to_string(line) + " of the page\n";
  return testing::load_picture(testing::render_text(png, text, "DejaVu Sans 20"));
}

TEST(NativeSource, StripsReadSideBySideGiveThePageReadWhole) {
  tvl_testing::TempDir dir;
  const auto picture = page_of_lines(dir / "page.png", 16);
  ASSERT_GT(picture.height, 480U);  // three strips at least
  const auto languages = parse_languages(std::vector<std::string>{"en"});
  auto whole = perform_ocr_native(picture, languages, tesseract_library_source({.strips = 1}));
  auto strips = perform_ocr_native(picture, languages, tesseract_library_source({.strips = 4}));
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(strips.has_value()) << strips.error();
  EXPECT_EQ(strips->text, whole->text);
  EXPECT_THAT(strips->text, ::testing::StartsWith("Line 1 of the page\nLine 2 of the page\n"));
  EXPECT_THAT(strips->text, ::testing::EndsWith("Line 16 of the page"));
  ASSERT_EQ(strips->blocks.size(), whole->blocks.size());
  for (std::size_t i = 0; i < whole->blocks.size(); ++i) {
    const OcrTextBlock& a = strips->blocks[i];
    const OcrTextBlock& b = whole->blocks[i];
    EXPECT_EQ(a.text, b.text);
    EXPECT_NEAR(a.x, b.x, 2) << a.text;
    EXPECT_NEAR(a.y, b.y, 2) << a.text;
    EXPECT_NEAR(a.height, b.height, 2) << a.text;
  }
  expect_boxes_inside(*strips, picture);
}

TEST(NativeSource, ARecognitionPastItsTimeLimitFails) {
  tvl_testing::TempDir dir;
  const auto picture = page_of_lines(dir / "page.png", 16);
  const auto started = std::chrono::steady_clock::now();
  auto result = perform_ocr_native(picture, parse_languages(std::vector<std::string>{"en"}),
                                   tesseract_library_source({.time_limit = std::chrono::milliseconds(1)}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Text recognition did not finish within 0.001 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(NativeSource, MissingLanguageDataNamesItsPackage) {
  const tvl_image::Picture picture{.width = 8, .height = 8, .channels = 1, .samples = tvl_image::Samples::U8,
                                   .data = std::vector<std::uint8_t>(64, 255)};
  auto result = perform_ocr_native(picture, parse_languages(std::vector<std::string>{"en", "ja"}),
                                   tesseract_library_source());
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ::testing::HasSubstr("jpn"));
  EXPECT_THAT(result.error(), ::testing::HasSubstr("tesseract-ocr-jpn"));
}

TEST(NativeSource, BlankImageGivesTheEmptyResult) {
  const tvl_image::Picture picture{.width = 64, .height = 32, .channels = 3, .samples = tvl_image::Samples::U8,
                                   .data = std::vector<std::uint8_t>(64 * 32 * 3, 255)};
  auto result = perform_ocr_native(picture, parse_languages(std::nullopt), tesseract_library_source());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (OcrResult{.text = "", .details = "[]", .confidence = 0.0, .blocks = {}}));
}

}  // namespace
}  // namespace tavrel_lib::ocr
