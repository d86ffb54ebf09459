// The capture settings with their parts and defaults, the clean-up of the
// overlapping-window exclusion list, and the recording, background and
// scrolling-capture records.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tvl_models/background_config.h"
#include "tvl_models/capture_config.h"
#include "tvl_models/json/io.h"
#include "tvl_models/monitor_info.h"
#include "tvl_models/recording_config.h"
#include "tvl_models/scroll_capture.h"

namespace tvl_models {
namespace {

using Names = std::vector<std::string>;

constexpr const char* kNewRecord =
    R"({"colorPicker":{"defaultFormat":"hex"},)"
    R"j("display":{"borderWidth":2.0,"maskColor":"rgba(0, 0, 0, 0.3)","showAnchors":true,"anchorStrokeColor":"#ffffff"},)j"
    R"("behavior":{"autoDetectWindow":true,"hide1x1Hint":true,"autoDetectUiElements":false,)"
    R"("childWindowMinWidth":12,"childWindowMinHeight":12,"doubleClickToEdit":false,)"
    R"("overlapWindowPicker":false,"overlapWindowExcludeProcesses":[]},)"
    R"("pin":{"alwaysOnTop":true,"showToolbarOnHover":true},"ocrProvider":"auto","ocrResultMode":"pinWindow",)"
    R"("save":{"imageQuality":-1,"defaultExtension":"png",)"
    R"("manual":{"filenameTemplate":"screenshot_${yyyy-MM-dd_HH-mm-ss}.png","rememberLastExtension":true},)"
    R"("quickSave":{"enabled":false,"dir":"","filenameTemplate":"screenshot_${yyyy-MM-dd_HH-mm-ss}.png","showNotification":true},)"
    R"("autoSave":{"enabled":false,"dir":"","filenameTemplate":"screenshot_${yyyy-MM-dd_HH-mm-ss}.png"}},)"
    R"("gif":{"fps":10,"resolution":"balanced","quality":10,"maxFrames":3600,"showCursor":false,)"
    R"("highlightClicks":false,"countdownSec":0}})";

CaptureConfig read(const std::string& text) {
  auto config = CaptureConfig::from_json(text);
  EXPECT_TRUE(config.has_value()) << text << ": " << config.error().text();
  return config.value_or(CaptureConfig{});
}

TEST(CaptureConfig, NewRecordIsWhatAnEmptyObjectOrArrayReads) {
  const CaptureConfig fresh;
  EXPECT_EQ(fresh.serialize(), kNewRecord);
  EXPECT_EQ(read("{}"), fresh);
  EXPECT_EQ(read("[]"), fresh);
  EXPECT_EQ(read(kNewRecord), fresh);
  EXPECT_EQ(CaptureConfig::from_value(fresh.to_value()), fresh);
  EXPECT_EQ(default_manual_filename_template().size(), 37u);
  EXPECT_EQ(default_quick_filename_template(), default_manual_filename_template());
  EXPECT_EQ(default_auto_filename_template(), default_manual_filename_template());
}

TEST(CaptureConfig, AbsentPartsAndAbsentKeysOfPresentParts) {
  // An absent `manual` is the default record; a present one without the key
  // does not remember the last file type.
  EXPECT_TRUE(read(R"({"save":{}})").save.manual.remember_last_extension);
  EXPECT_FALSE(read(R"({"save":{"manual":{}}})").save.manual.remember_last_extension);
  const auto only_template = read(R"({"save":{"manual":{"filenameTemplate":"x.png"}}})").save.manual;
  EXPECT_EQ(only_template.filename_template, "x.png");
  EXPECT_FALSE(only_template.remember_last_extension);

  const auto quick = read(R"({"save":{"quickSave":{"enabled":true}}})").save.quick_save;
  EXPECT_TRUE(quick.enabled);
  EXPECT_TRUE(quick.show_notification);
  EXPECT_EQ(quick.dir, "");

  const auto display = read(R"({"display":{"borderWidth":3}})").display;
  EXPECT_EQ(display, (CaptureDisplayConfig{3.0, "rgba(0, 0, 0, 0.3)", true, "#ffffff"}));
  EXPECT_EQ(read(R"({"display":{"borderWidth":-1.5}})").display.border_width, -1.5);

  const auto behavior = read(R"({"behavior":{"overlapWindowPicker":true}})").behavior;
  CaptureBehaviorConfig expected_behavior;
  expected_behavior.overlap_window_picker = true;
  EXPECT_EQ(behavior, expected_behavior);
  EXPECT_EQ(read(R"({"behavior":{"childWindowMinWidth":0}})").behavior.child_window_min_width, 0u);

  EXPECT_EQ(read(R"({"pin":{}})").pin, PinConfig{});

  const auto gif = read(R"({"gif":{"fps":30}})").gif;
  GifRecordingConfig expected_gif;
  expected_gif.fps = 30;
  EXPECT_EQ(gif, expected_gif);

  // Three values fill `pin` to `gif` with their defaults.
  const auto three = read(R"([{"defaultFormat":"oklch"},[4],[false]])");
  EXPECT_EQ(three.color_picker.default_format, ColorFormat::kOklch);
  EXPECT_EQ(three.display.border_width, 4.0);
  EXPECT_FALSE(three.behavior.auto_detect_window);
  EXPECT_TRUE(three.behavior.hide_1x1_hint);
  EXPECT_EQ(three.pin, PinConfig{});
  EXPECT_EQ(three.ocr_result_mode, OcrResultMode::kPinWindow);
  EXPECT_EQ(three.save, CaptureSaveConfig{});
}

TEST(CaptureConfig, ValuesReadAndWriteBackUnchanged) {
  auto config = read(
      R"({"ocrProvider":"macOS","ocrResultMode":"toastCopy","theme":{"dark":[1]},)"
      R"("save":{"imageQuality":80,"defaultExtension":"jpeg","autoSave":{"dir":"/tmp/s","x":1}},)"
      R"("display":{"borderWidth":2}})");
  EXPECT_EQ(config.ocr_provider, OcrProviderType::kMacOs);
  EXPECT_EQ(config.ocr_result_mode, OcrResultMode::kToastCopy);
  EXPECT_EQ(config.save.image_quality, 80);
  EXPECT_EQ(config.save.default_extension, ScreenshotExtension::kJpeg);
  EXPECT_EQ(config.save.auto_save.dir, "/tmp/s");
  const auto written = nlohmann::json::parse(config.serialize());
  EXPECT_EQ(written["save"]["defaultExtension"], "jpeg");
  EXPECT_EQ(written["ocrProvider"], "macOS");
  EXPECT_FALSE(written.contains("theme"));
  EXPECT_FALSE(written["save"]["autoSave"].contains("x"));
  EXPECT_NE(config.serialize().find(R"("borderWidth":2.0)"), std::string::npos);
  EXPECT_EQ(read(R"({"save":{"defaultExtension":"jpg"}})").save.default_extension,
            ScreenshotExtension::kJpg);
}

struct FailCase {
  const char* name;
  const char* text;
  const char* error;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class CaptureConfigFailTest : public testing::TestWithParam<FailCase> {};

TEST_P(CaptureConfigFailTest, FailsAsAWhole) {
  auto config = CaptureConfig::from_json(GetParam().text);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().text(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Stored, CaptureConfigFailTest,
    testing::Values(
        FailCase{"quality_fraction", R"({"save":{"imageQuality":80.0}})",
                 "invalid type: floating point `80.0`, expected i32 at line 1 column 28"},
        FailCase{"quality_half", R"({"save":{"imageQuality":1.5}})",
                 "invalid type: floating point `1.5`, expected i32 at line 1 column 27"},
        FailCase{"quality_too_big", R"({"save":{"imageQuality":2147483648}})",
                 "invalid value: integer `2147483648`, expected i32 at line 1 column 34"},
        FailCase{"extension_gif", R"({"save":{"defaultExtension":"gif"}})",
                 "unknown variant `gif`, expected one of `png`, `jpg`, `jpeg`, `webp` at line 1 column 33"},
        FailCase{"extension_in_capitals", R"({"save":{"defaultExtension":"JPG"}})",
                 "unknown variant `JPG`, expected one of `png`, `jpg`, `jpeg`, `webp` at line 1 column 33"},
        FailCase{"result_mode_capitalised", R"({"ocrResultMode":"PinWindow"})",
                 "unknown variant `PinWindow`, expected one of `modal`, `toastCopy`, `pinWindow`, `insert` at line 1 column 28"},
        FailCase{"provider_lower_case", R"({"ocrProvider":"macos"})",
                 "unknown variant `macos`, expected one of `auto`, `macOS`, `windows`, `tesseract`, `paddle` at line 1 column 22"},
        FailCase{"color_format_capitals", R"({"colorPicker":{"defaultFormat":"HEX"}})",
                 "unknown variant `HEX`, expected one of `hex`, `rgb`, `hsl`, `oklch` at line 1 column 37"},
        FailCase{"min_width_negative", R"({"behavior":{"childWindowMinWidth":-1}})",
                 "invalid value: integer `-1`, expected u32 at line 1 column 37"},
        FailCase{"min_width_fraction", R"({"behavior":{"childWindowMinWidth":12.0}})",
                 "invalid type: floating point `12.0`, expected u32 at line 1 column 39"},
        FailCase{"min_height_too_big", R"({"behavior":{"childWindowMinHeight":4294967296}})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 46"},
        FailCase{"exclusion_list_null", R"({"behavior":{"overlapWindowExcludeProcesses":null}})",
                 "invalid type: null, expected a sequence at line 1 column 49"},
        FailCase{"exclusion_entry_number", R"({"behavior":{"overlapWindowExcludeProcesses":["a",1]}})",
                 "invalid type: integer `1`, expected a string at line 1 column 51"},
        FailCase{"save_as_string", R"({"save":"none"})",
                 "invalid type: string \"none\", expected struct CaptureSaveConfig at line 1 column 14"},
        FailCase{"save_null", R"({"save":null})",
                 "invalid type: null, expected struct CaptureSaveConfig at line 1 column 12"},
        FailCase{"dir_number", R"({"save":{"quickSave":{"dir":5}}})",
                 "invalid type: integer `5`, expected a string at line 1 column 29"},
        FailCase{"show_anchors_string", R"({"display":{"showAnchors":"yes"}})",
                 "invalid type: string \"yes\", expected a boolean at line 1 column 31"},
        FailCase{"mask_color_number", R"({"display":{"maskColor":1}})",
                 "invalid type: integer `1`, expected a string at line 1 column 25"},
        FailCase{"duplicate_always_on_top", R"({"pin":{"alwaysOnTop":true,"alwaysOnTop":false}})",
                 "duplicate field `alwaysOnTop` at line 1 column 40"},
        FailCase{"nine_values", R"([{},{},{},{},"auto","modal",{},{},1])",
                 "trailing characters at line 1 column 35"},
        FailCase{"pin_three_values", R"({"pin":[true,true,true]})",
                 "trailing characters at line 1 column 19"},
        FailCase{"gif_eight_values", R"({"gif":[1,"small",1,1,true,true,1,1]})",
                 "trailing characters at line 1 column 35"},
        FailCase{"gif_resolution_unknown", R"({"gif":{"resolution":"huge"}})",
                 "unknown variant `huge`, expected one of `small`, `balanced`, `sharp` at line 1 column 27"},
        FailCase{"gif_fps_negative", R"({"gif":{"fps":-1}})",
                 "invalid value: integer `-1`, expected u32 at line 1 column 16"}));

TEST(CaptureConfig, TreeReadersNameTheirRecords) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pin":[true,true,true]})", "invalid length 3, expected fewer elements in array"},
      {R"({"display":"x"})", "invalid type: string \"x\", expected struct CaptureDisplayConfig"},
      {R"({"behavior":7})", "invalid type: integer `7`, expected struct CaptureBehaviorConfig"},
      {R"({"colorPicker":true})", "invalid type: boolean `true`, expected struct ColorPickerConfig"},
      {R"({"save":{"manual":1}})", "invalid type: integer `1`, expected struct ManualSaveConfig"},
      {R"({"save":{"quickSave":1}})", "invalid type: integer `1`, expected struct QuickSaveConfig"},
      {R"({"save":{"autoSave":1}})", "invalid type: integer `1`, expected struct AutoSaveConfig"},
      {R"({"gif":1})", "invalid type: integer `1`, expected struct GifRecordingConfig"},
      {R"({"ocrProvider":1})", "invalid type: integer `1`, expected string or map"},
      {"5", "invalid type: integer `5`, expected struct CaptureConfig"},
  };
  for (const auto& [text, error] : cases) {
    auto config = CaptureConfig::from_value(nlohmann::json::parse(text));
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().text(), error);
  }
  // The object form of an enumeration names its variant.
  auto config = CaptureConfig::from_value(nlohmann::json::parse(R"({"ocrResultMode":{"insert":null}})"));
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->ocr_result_mode, OcrResultMode::kInsert);
}

struct CleanUpCase {
  const char* name;
  Names given;
  Names kept;
};

void PrintTo(const CleanUpCase& c, std::ostream* os) { *os << c.name; }

Names numbered(int count, const std::string& stem = "app") {
  Names names;
  for (int i = 0; i < count; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

class ExclusionCleanUpTest : public testing::TestWithParam<CleanUpCase> {};

TEST_P(ExclusionCleanUpTest, KeepsTheFirstOfEachName) {
  EXPECT_EQ(sanitize_overlap_window_exclude_processes(GetParam().given), GetParam().kept);
}

const std::string k200(200, 'a');

std::string repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ExclusionCleanUpTest,
    testing::Values(
        CleanUpCase{"empty", {}, {}},
        CleanUpCase{"case_blanks_and_exe",
                    {"  Foo.exe ", "foo", "FOO.EXE", "", "   ", ".exe", ".EXE", "Bar"},
                    {"Foo.exe", "Bar"}},
        CleanUpCase{"double_exe_is_not_the_bare_name", {"x.exe.exe", "x", "X.EXE"}, {"x.exe.exe", "x"}},
        CleanUpCase{"one_letter_with_exe", {"a.exe", "a", "A"}, {"a.exe"}},
        CleanUpCase{"exe_inside_is_kept", {"exe", "my.exe.app", "my"}, {"exe", "my.exe.app", "my"}},
        CleanUpCase{"unicode_white_space", {"\u3000Safari\u00a0\t", "\u2003safari"}, {"Safari"}},
        CleanUpCase{"unicode_case", {"ÄPFEL.EXE", "äpfel", "Straße"}, {"ÄPFEL.EXE", "Straße"}},
        CleanUpCase{"cut_at_128_characters", {k200}, {std::string(128, 'a')}},
        CleanUpCase{"differ_after_the_cut", {k200 + "x", k200 + "y"}, {std::string(128, 'a')}},
        CleanUpCase{"characters_not_bytes", {repeated("é", 130)}, {repeated("é", 128)}},
        CleanUpCase{"blank_at_the_cut_stays", {std::string(127, 'a') + " b"}, {std::string(127, 'a') + " "}},
        CleanUpCase{"seventy_give_sixty_four", numbered(70), numbered(64)}));

TEST(ExclusionCleanUp, AppliesToEveryReadingOfTheListButNotToWriting) {
  const char* stored = R"({"behavior":{"overlapWindowExcludeProcesses":[" Foo.exe ","foo","","Bar"]}})";
  const Names clean = {"Foo.exe", "Bar"};
  EXPECT_EQ(read(stored).behavior.overlap_window_exclude_processes, clean);
  EXPECT_EQ(read(R"({"behavior":[true,true,false,12,12,false,false,[" Foo.exe ","FOO","Bar"]]})")
                .behavior.overlap_window_exclude_processes,
            clean);
  auto from_tree = CaptureConfig::from_value(nlohmann::json::parse(stored));
  ASSERT_TRUE(from_tree.has_value());
  EXPECT_EQ(from_tree->behavior.overlap_window_exclude_processes, clean);
  // Written as held: a list set by the program is not cleaned again.
  CaptureConfig config;
  config.behavior.overlap_window_exclude_processes = {" a ", "A"};
  EXPECT_EQ(nlohmann::json::parse(config.serialize())["behavior"]["overlapWindowExcludeProcesses"],
            nlohmann::json::parse(R"([" a ","A"])"));
}

TEST(GifRecordingConfig, DefaultsAndArrayForm) {
  const GifRecordingConfig fresh;
  EXPECT_EQ(json::read_text<GifRecordingConfig>("{}"), fresh);
  EXPECT_EQ(json::read_text<GifRecordingConfig>("[]"), fresh);
  EXPECT_EQ(json::write_text(fresh),
            R"({"fps":10,"resolution":"balanced","quality":10,"maxFrames":3600,"showCursor":false,)"
            R"("highlightClicks":false,"countdownSec":0})");
  auto two = json::read_text<GifRecordingConfig>(R"([24,"sharp"])");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->fps, 24u);
  EXPECT_EQ(two->resolution, GifResolution::kSharp);
  EXPECT_EQ(two->max_frames, 3600u);
}

TEST(RecordingConfig, RequiredAndOptionalKeys) {
  const auto region = R"("region":{"x":-10,"y":0,"width":640,"height":480})";
  auto minimal = RecordingConfig::from_value(nlohmann::json::parse(
      std::string("{") + region + R"(,"fps":15,"quality":10})"));
  ASSERT_TRUE(minimal.has_value()) << minimal.error().text();
  EXPECT_EQ(minimal->region, (Region{-10, 0, 640, 480}));
  EXPECT_EQ(minimal->resolution, GifResolution::kBalanced);
  EXPECT_EQ(minimal->max_frames, std::nullopt);
  EXPECT_FALSE(minimal->show_cursor);

  auto null_limit = RecordingConfig::from_value(nlohmann::json::parse(
      std::string("{") + region + R"(,"fps":15,"quality":10,"max_frames":null,"show_cursor":true})"));
  ASSERT_TRUE(null_limit.has_value());
  EXPECT_EQ(null_limit->max_frames, std::nullopt);
  EXPECT_TRUE(null_limit->show_cursor);
  auto zero_limit = RecordingConfig::from_value(
      nlohmann::json::parse(std::string("{") + region + R"(,"fps":15,"quality":10,"max_frames":0})"));
  ASSERT_TRUE(zero_limit.has_value());
  EXPECT_EQ(zero_limit->max_frames, 0u);

  const std::pair<std::string, const char*> failures[] = {
      {std::string("{") + region + R"(,"quality":10})", "missing field `fps`"},
      {R"({"fps":1,"quality":1})", "missing field `region`"},
      {std::string("{") + region + R"(,"fps":1.0,"quality":1})", "invalid type: floating point `1.0`, expected u32"},
      {std::string("{") + region + R"(,"fps":1,"quality":1,"resolution":"Small"})",
       "unknown variant `Small`, expected one of `small`, `balanced`, `sharp`"},
      {std::string("{") + region + R"(,"fps":1,"quality":1,"show_cursor":null})", "invalid type: null, expected a boolean"},
      {R"([[0,0,1,1],"small"])", "invalid length 2, expected struct RecordingConfig with 7 elements"},
      {R"([[0,0,1,1],"small",5])", "invalid length 3, expected struct RecordingConfig with 7 elements"},
      {R"([[0,0,1],"small",5,5])", "invalid length 3, expected struct Region with 4 elements"},
      {R"([[0,0,1,1],"small",5,5,false,false,null,1])", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& [text, error] : failures) {
    auto config = RecordingConfig::from_value(nlohmann::json::parse(text));
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().text(), error);
  }
  auto four = RecordingConfig::from_value(nlohmann::json::parse(R"([[0,0,1,1],"small",5,6])"));
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(four->quality, 6u);
  EXPECT_EQ(four->max_frames, std::nullopt);
}

TEST(BackgroundConfig, OptionalKeysAndTheGradient) {
  auto empty = BackgroundConfig::from_value(nlohmann::json::object());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, BackgroundConfig{});

  auto custom = BackgroundConfig::from_value(nlohmann::json::parse(
      R"({"presetId":"custom","presetValue":null,"customGradient":{"enabled":true,"color1":"#000","color2":"#fff","angle":45}})"));
  ASSERT_TRUE(custom.has_value()) << custom.error().text();
  EXPECT_EQ(custom->preset_id, "custom");
  EXPECT_EQ(custom->preset_value, std::nullopt);
  ASSERT_TRUE(custom->custom_gradient.has_value());
  EXPECT_EQ(custom->custom_gradient->angle, 45.0);

  const std::pair<const char*, const char*> failures[] = {
      {R"({"customGradient":{"enabled":true,"color1":"#000","color2":"#fff"}})", "missing field `angle`"},
      {R"({"customGradient":{"enabled":true,"color1":"#000","color2":"#fff","angle":"45"}})",
       "invalid type: string \"45\", expected f64"},
      {R"(["none",null,null,null,null])", "invalid length 5, expected struct BackgroundConfig with 6 elements"},
      {R"({"customGradient":[true,"#000","#fff"]})", "invalid length 3, expected struct CustomGradient with 4 elements"},
      {R"({"presetId":1})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, error] : failures) {
    auto config = BackgroundConfig::from_value(nlohmann::json::parse(text));
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().text(), error);
  }
  EXPECT_TRUE(BackgroundConfig::from_value(nlohmann::json::parse(R"(["none",null,null,null,null,null])")));
}

TEST(ScrollCapture, DirectionAndScrollbarEntries) {
  EXPECT_EQ(json::read_text<ScrollDirection>(R"("horizontal")"), ScrollDirection::kHorizontal);
  EXPECT_EQ(json::read_text<ScrollDirection>(R"("Vertical")").error().message(),
            "unknown variant `Vertical`, expected `vertical` or `horizontal`");
  EXPECT_EQ(json::write_text(DetectedScrollbar{10, 20, 8, 400, ScrollDirection::kVertical}),
            R"({"x":10,"y":20,"width":8,"height":400,"direction":"vertical"})");
}

// The monitor list the capture pages get: compact, snake_case keys in
// declaration order, a scale that is no finite number as null.
TEST(MonitorInfo, ListWritesCompactlyWithNullForScalesThatAreNoNumbers) {
  EXPECT_EQ(json::write_text(std::vector<MonitorInfo>{}), "[]");
  const std::vector<MonitorInfo> monitors{
      {.id = 1, .name = "Display #0", .width = 960, .height = 1080, .is_primary = true},
      {.id = 4294967295u, .name = "A \"B\"", .x = -1440, .y = -5, .width = 1440, .height = 900, .scale_factor = 2.5},
  };
  EXPECT_EQ(json::write_text(monitors),
            R"([{"id":1,"name":"Display #0","x":0,"y":0,"width":960,"height":1080,"scale_factor":1.0,"is_primary":true},)"
            R"({"id":4294967295,"name":"A \"B\"","x":-1440,"y":-5,"width":1440,"height":900,"scale_factor":2.5,)"
            R"("is_primary":false}])");
  for (const double scale : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    const auto text = json::write_text(MonitorInfo{.scale_factor = scale});
    EXPECT_NE(text.find(R"("scale_factor":null,)"), std::string::npos) << text;
  }
  // What it writes reads back.
  const auto back = json::read_text<std::vector<MonitorInfo>>(std::string_view(json::write_text(monitors)));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, monitors);
}

}  // namespace
}  // namespace tvl_models
