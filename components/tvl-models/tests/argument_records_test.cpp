// Record arguments of commands, read from the parsed arguments: the window
// list options, the feedback window options and images, and the GIF editor
// requests.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "fail_case.h"
#include "tvl_models/feedback.h"
#include "tvl_models/gif_editor_requests.h"
#include "tvl_models/window_options.h"

namespace tvl_models {
namespace {

nlohmann::json parse(const char* text) { return nlohmann::json::parse(text); }

TEST(GetWindowsOptions, AbsentKeysAndTheChildFilterForms) {
  const struct {
    const char* text;
    GetWindowsOptions expected;
  } cases[] = {
      {"{}", {false, {12, 12}}},
      {R"({"includeChildren":true})", {true, {12, 12}}},
      {R"({"childFilter":{"minWidth":100}})", {false, {100, 12}}},
      {R"({"childFilter":[30]})", {false, {30, 12}}},
      {R"({"childFilter":[30,40]})", {false, {30, 40}}},
      {R"([true,[]])", {true, {12, 12}}},
      {R"({"IncludeChildren":true,"extra":[1]})", {false, {12, 12}}},
  };
  for (const auto& c : cases) {
    auto options = GetWindowsOptions::from_value(parse(c.text));
    ASSERT_TRUE(options.has_value()) << c.text << ": " << options.error().text();
    EXPECT_EQ(*options, c.expected) << c.text;
  }
  const std::pair<const char*, const char*> failures[] = {
      {R"({"childFilter":{"minWidth":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"childFilter":{"minWidth":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"childFilter":{"minWidth":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"childFilter":[1,2,3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"includeChildren":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"("all")", "invalid type: string \"all\", expected struct GetWindowsOptions"},
  };
  for (const auto& [text, error] : failures) {
    auto options = GetWindowsOptions::from_value(parse(text));
    ASSERT_FALSE(options.has_value()) << text;
    EXPECT_EQ(options.error().text(), error);
  }
}

TEST(FeedbackWindowOptions, LocaleAndTheme) {
  auto only_locale = FeedbackWindowOptions::from_value(parse(R"({"locale":"zh"})"));
  ASSERT_TRUE(only_locale.has_value());
  EXPECT_EQ(*only_locale, (FeedbackWindowOptions{FeedbackWindowLocale::kZh, std::nullopt}));
  auto object_theme = FeedbackWindowOptions::from_value(parse(R"({"theme":{"dark":null},"locale":null})"));
  ASSERT_TRUE(object_theme.has_value());
  EXPECT_EQ(*object_theme, (FeedbackWindowOptions{std::nullopt, FeedbackWindowTheme::kDark}));
  EXPECT_EQ(FeedbackWindowOptions::from_value(parse(R"({"locale":"fr"})")).error().text(),
            "unknown variant `fr`, expected `en` or `zh`");
  EXPECT_EQ(FeedbackWindowOptions::from_value(parse(R"({"theme":1})")).error().text(),
            "invalid type: integer `1`, expected string or map");
  // In the array form both values must be there.
  EXPECT_EQ(FeedbackWindowOptions::from_value(parse(R"(["en"])")).error().text(),
            "invalid length 1, expected struct FeedbackWindowOptions with 2 elements");
  EXPECT_TRUE(FeedbackWindowOptions::from_value(parse(R"(["en",null])")).has_value());
}

TEST(FeedbackImage, AllThreeKeysRequired) {
  auto image = FeedbackImage::from_value(parse(R"({"name":"a.png","contentType":"image/png","data":"AAAA","size":3})"));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(*image, (FeedbackImage{"a.png", "image/png", "AAAA"}));
  EXPECT_EQ(FeedbackImage::from_value(parse(R"({"name":"a.png","data":"AAAA"})")).error().text(),
            "missing field `contentType`");
  EXPECT_EQ(FeedbackImage::from_value(parse(R"({"name":"a.png","contentType":"image/png","data":5})")).error().text(),
            "invalid type: integer `5`, expected a string");
}

TEST(GifEditorRequests, DefaultsAndNone) {
  auto watermark = AddGifImageWatermarkRequest::from_value(parse(R"({"inputPath":"/r/a.gif","watermarkImagePath":"/w.png"})"));
  ASSERT_TRUE(watermark.has_value());
  EXPECT_EQ(watermark->position, WatermarkPosition::kTopLeft);
  EXPECT_EQ(watermark->scale, 0.2F);
  EXPECT_EQ(watermark->opacity, 200);
  auto scaled = AddGifImageWatermarkRequest::from_value(
      parse(R"({"inputPath":"a","watermarkImagePath":"w","scale":1,"position":"center","opacity":0})"));
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(scaled->scale, 1.0F);
  EXPECT_EQ(scaled->position, WatermarkPosition::kCenter);

  auto trim = TrimGifRequest::from_value(parse(R"({"inputPath":"a","startTimeSec":1.5,"endTimeSec":3})"));
  ASSERT_TRUE(trim.has_value());
  EXPECT_EQ(trim->start_time_sec, 1.5F);
  EXPECT_EQ(trim->end_time_sec, 3.0F);
  EXPECT_EQ(trim->output_path, std::nullopt);

  auto exported = ExportGifRequest::from_value(parse(R"({"inputPath":"a","format":"webp"})"));
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(*exported, (ExportGifRequest{"a", ExportFormat::kWebp, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt}));

  for (const char* text : {R"({"inputPath":"a","insertAtIndex":0,"imagePath":"i","delayCentisec":null})",
                           R"({"inputPath":"a","insertAtIndex":0,"imagePath":"i"})"}) {
    auto insert = InsertGifFrameRequest::from_value(parse(text));
    ASSERT_TRUE(insert.has_value()) << text;
    EXPECT_EQ(insert->delay_centisec, std::nullopt);
  }
  auto duplicate = DuplicateGifFrameRequest::from_value(parse(R"(["a",3,65535])"));
  ASSERT_TRUE(duplicate.has_value());
  EXPECT_EQ(duplicate->delay_centisec, 65535);

  EXPECT_EQ(DeleteGifFramesRequest::from_value(parse(R"({"inputPath":"a","indices":[]})"))->indices.size(), 0u);
  EXPECT_EQ(ReorderGifFramesRequest::from_value(parse(R"({"inputPath":"a","order":[2,0,1]})"))->order,
            (std::vector<std::uint32_t>{2, 0, 1}));
  EXPECT_EQ(ApplyGifEffectRequest::from_value(parse(R"({"inputPath":"a","effect":{"grayscale":null}})"))->effect,
            GifEffectType::kGrayscale);
  EXPECT_EQ(SetGifFrameDelaysRequest::from_value(parse(R"({"inputPath":"a","delaysCentisec":[10,20]})"))->delays_centisec,
            (std::vector<std::uint16_t>{10, 20}));
  EXPECT_EQ(*CropGifRequest::from_value(parse(R"({"inputPath":"a","x":1,"y":2,"width":3,"height":4})")),
            (CropGifRequest{"a", 1, 2, 3, 4}));
}

using testing_samples::FailCase;

class GifRequestFailTest : public testing::TestWithParam<FailCase> {};

template <class T>
std::string error_of(const char* text) {
  auto request = T::from_value(parse(text));
  return request.has_value() ? "(read)" : request.error().text();
}

TEST_P(GifRequestFailTest, Fails) {
  const std::string name = GetParam().name;
  std::string error;
  if (name.starts_with("crop")) error = error_of<CropGifRequest>(GetParam().text);
  if (name.starts_with("insert")) error = error_of<InsertGifFrameRequest>(GetParam().text);
  if (name.starts_with("watermark")) error = error_of<AddGifImageWatermarkRequest>(GetParam().text);
  if (name.starts_with("trim")) error = error_of<TrimGifRequest>(GetParam().text);
  if (name.starts_with("export")) error = error_of<ExportGifRequest>(GetParam().text);
  if (name.starts_with("delete")) error = error_of<DeleteGifFramesRequest>(GetParam().text);
  if (name.starts_with("effect")) error = error_of<ApplyGifEffectRequest>(GetParam().text);
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, GifRequestFailTest,
    testing::Values(
        FailCase{"crop_without_width_and_height", R"({"inputPath":"a","x":1,"y":2})", "missing field `width`"},
        FailCase{"crop_x_too_big", R"({"inputPath":"a","x":4294967296,"y":0,"width":1,"height":1})",
                 "invalid value: integer `4294967296`, expected u32"},
        FailCase{"insert_negative_index", R"({"inputPath":"a","insertAtIndex":-1,"imagePath":"i"})",
                 "invalid value: integer `-1`, expected u64"},
        FailCase{"insert_delay_too_big", R"({"inputPath":"a","insertAtIndex":0,"imagePath":"i","delayCentisec":70000})",
                 "invalid value: integer `70000`, expected u16"},
        FailCase{"insert_array_without_delay", R"(["a",0,"i"])",
                 "invalid length 3, expected struct InsertGifFrameRequest with 4 elements"},
        FailCase{"watermark_opacity_256", R"({"inputPath":"a","watermarkImagePath":"w","opacity":256})",
                 "invalid value: integer `256`, expected u8"},
        FailCase{"watermark_opacity_fraction", R"({"inputPath":"a","watermarkImagePath":"w","opacity":200.0})",
                 "invalid type: floating point `200.0`, expected u8"},
        FailCase{"watermark_position_unknown", R"({"inputPath":"a","watermarkImagePath":"w","position":"middle"})",
                 "unknown variant `middle`, expected one of `topLeft`, `topRight`, `bottomLeft`, `bottomRight`, `center`"},
        FailCase{"trim_without_end", R"({"inputPath":"a","startTimeSec":1})", "missing field `endTimeSec`"},
        FailCase{"trim_time_as_string", R"({"inputPath":"a","startTimeSec":"1","endTimeSec":2})",
                 "invalid type: string \"1\", expected f32"},
        FailCase{"export_format_in_capitals", R"({"inputPath":"a","format":"WEBP"})",
                 "unknown variant `WEBP`, expected one of `gif`, `apng`, `mp4`, `webp`"},
        FailCase{"export_path_null_reads", R"({"inputPath":"a","format":"gif","outputPath":null})", "(read)"},
        FailCase{"delete_negative_index", R"({"inputPath":"a","indices":[-1]})",
                 "invalid value: integer `-1`, expected u64"},
        FailCase{"delete_indices_null", R"({"inputPath":"a","indices":null})",
                 "invalid type: null, expected a sequence"},
        FailCase{"effect_unknown", R"({"inputPath":"a","effect":"blur"})",
                 "unknown variant `blur`, expected `grayscale` or `reverse`"},
        FailCase{"effect_request_as_string", R"("a.gif")",
                 "invalid type: string \"a.gif\", expected struct ApplyGifEffectRequest"},
        FailCase{"effect_request_as_null", "null", "invalid type: null, expected struct ApplyGifEffectRequest"},
        FailCase{"crop_input_path_null", R"({"inputPath":null,"x":1,"y":2,"width":3,"height":4})",
                 "invalid type: null, expected a string"},
        FailCase{"crop_x_as_fraction", R"({"inputPath":"a","x":10.0,"y":0,"width":1,"height":1})",
                 "invalid type: floating point `10.0`, expected u32"},
        FailCase{"crop_key_in_capitals", R"({"InputPath":"a","x":1,"y":2,"width":3,"height":4})",
                 "missing field `inputPath`"},
        FailCase{"crop_unknown_key_ignored", R"({"inputPath":"a","x":1,"y":2,"width":3,"height":4,"zoom":[1]})",
                 "(read)"},
        FailCase{"crop_first_key_sorted_wins", R"({"x":"1","inputPath":5,"y":2,"width":3,"height":4})",
                 "invalid type: integer `5`, expected a string"},
        FailCase{"crop_array_of_six", R"(["a",1,2,3,4,5])", "invalid length 6, expected fewer elements in array"},
        FailCase{"crop_array_of_five", R"(["a",1,2,3,4])", "(read)"},
        FailCase{"watermark_opacity_negative", R"({"inputPath":"a","watermarkImagePath":"w","opacity":-1})",
                 "invalid value: integer `-1`, expected u8"},
        FailCase{"watermark_opacity_null", R"({"inputPath":"a","watermarkImagePath":"w","opacity":null})",
                 "invalid type: null, expected u8"},
        FailCase{"watermark_opacity_255", R"({"inputPath":"a","watermarkImagePath":"w","opacity":255})", "(read)"},
        FailCase{"watermark_scale_fraction", R"({"inputPath":"a","watermarkImagePath":"w","scale":0.35})", "(read)"},
        FailCase{"watermark_array_of_two", R"(["a","w"])", "(read)"},
        FailCase{"trim_array_of_three", R"(["a",1,2])", "invalid length 3, expected struct TrimGifRequest with 7 elements"},
        FailCase{"trim_start_after_end_reads", R"({"inputPath":"a","startTimeSec":3,"endTimeSec":1})", "(read)"},
        FailCase{"effect_in_capitals", R"({"inputPath":"a","effect":"Grayscale"})",
                 "unknown variant `Grayscale`, expected `grayscale` or `reverse`"},
        FailCase{"effect_map_with_a_value", R"({"inputPath":"a","effect":{"reverse":1}})",
                 "invalid type: integer `1`, expected unit variant"},
        FailCase{"effect_empty_map", R"({"inputPath":"a","effect":{}})",
                 "invalid value: map, expected map with a single key"}));

}  // namespace
}  // namespace tvl_models
