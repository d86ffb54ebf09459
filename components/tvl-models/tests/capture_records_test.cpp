// The capture settings with their parts and defaults, the clean-up of the
// overlapping-window exclusion list, the recording, background and
// scrolling-capture records, the window list's record, and the log forms.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fail_case.h"
#include "tvl_models/background_config.h"
#include "tvl_models/capture_config.h"
#include "tvl_models/json/io.h"
#include "tvl_models/monitor_info.h"
#include "tvl_models/json/tree.h"
#include "tvl_models/recording_config.h"
#include "tvl_models/scroll_capture.h"
#include "tvl_models/window_info.h"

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

using testing_samples::FailCase;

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
  const ScrollbarInfo bar{10, 20, 8, 400, ScrollDirection::kVertical};
  EXPECT_EQ(json::write_text(bar), R"({"x":10,"y":20,"width":8,"height":400,"direction":"vertical"})");
  // An event's payload is a tree, whose members come out in key order.
  EXPECT_EQ(json::write_tree(std::vector<ScrollbarInfo>{bar}).dump(),
            R"([{"direction":"vertical","height":400,"width":8,"x":10,"y":20}])");
}

// The direction as a command argument hands it over: a parsed tree.
TEST(ScrollCapture, DirectionFromAValue) {
  const std::pair<const char*, const char*> failures[] = {
      {R"("Vertical")", "unknown variant `Vertical`, expected `vertical` or `horizontal`"},
      {R"(" vertical")", "unknown variant ` vertical`, expected `vertical` or `horizontal`"},
      {R"("VERTICAL")", "unknown variant `VERTICAL`, expected `vertical` or `horizontal`"},
      {R"({"horizontal":0})", "invalid type: integer `0`, expected unit variant"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"vertical":null,"horizontal":null})", "invalid value: map, expected map with a single key"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, error] : failures) {
    auto direction = json::read_tree<ScrollDirection>(nlohmann::json::parse(text));
    ASSERT_FALSE(direction.has_value()) << text;
    EXPECT_EQ(direction.error().text(), error) << text;
  }
  EXPECT_EQ(json::read_tree<ScrollDirection>(nlohmann::json::parse(R"({"horizontal":null})")),
            ScrollDirection::kHorizontal);
}

const char* const kRegion = R"("region":{"x":10,"y":20,"width":300,"height":200})";

ScrollCaptureConfig scroll_config(const std::string& text) {
  auto config = ScrollCaptureConfig::from_value(nlohmann::json::parse(text));
  EXPECT_TRUE(config.has_value()) << text << ": " << config.error().text();
  return config.value_or(ScrollCaptureConfig{});
}

TEST(ScrollCaptureConfig, ObjectAndArrayForms) {
  const std::string required = std::string("{") + kRegion + R"(,"scroll_amount":-3,"scroll_delay":400,"max_scrolls":50)";
  const ScrollCaptureConfig minimal = scroll_config(required + "}");
  EXPECT_EQ(minimal.region, (Region{10, 20, 300, 200}));
  EXPECT_EQ(minimal.scroll_amount, -3);
  EXPECT_EQ(minimal.scroll_delay, 400u);
  EXPECT_EQ(minimal.max_scrolls, 50u);
  EXPECT_EQ(minimal.target_app_name, std::nullopt);
  EXPECT_EQ(minimal.target_window_id, std::nullopt);
  EXPECT_EQ(minimal.scroll_direction, ScrollDirection::kVertical);

  // The command arguments' camelCase names are not this record's.
  EXPECT_EQ(scroll_config(required + R"(,"scrollDirection":"horizontal","targetAppName":"x","targetWindowId":7})"),
            minimal);
  EXPECT_EQ(scroll_config(required + R"(,"target_window_id":null,"target_app_name":null,"other":[{"a":1}]})"),
            minimal);

  const ScrollCaptureConfig full = scroll_config(
      required + R"(,"target_app_name":"Editor","target_window_id":4294967295,"scroll_direction":{"horizontal":null}})");
  EXPECT_EQ(full.target_app_name, "Editor");
  EXPECT_EQ(full.target_window_id, 4294967295u);
  EXPECT_EQ(full.scroll_direction, ScrollDirection::kHorizontal);

  EXPECT_EQ(scroll_config(R"([[10,20,300,200],-3,400,50])"), minimal);
  EXPECT_EQ(scroll_config(R"([{"x":10,"y":20,"width":300,"height":200},-3,400,50,null,null])"), minimal);
  EXPECT_EQ(scroll_config(R"([[10,20,300,200],-3,400,50,"Editor",4294967295,"horizontal"])"), full);
}

TEST(ScrollCaptureConfig, RefusedValues) {
  const std::string region = std::string("{") + kRegion;
  const std::pair<std::string, const char*> failures[] = {
      {"{}", "missing field `region`"},
      {R"({"scroll_amount":1,"scroll_delay":1,"max_scrolls":1})", "missing field `region`"},
      {region + R"(,"scrollAmount":1,"scroll_delay":1,"max_scrolls":1})", "missing field `scroll_amount`"},
      {region + R"(,"scroll_amount":1,"max_scrolls":1})", "missing field `scroll_delay`"},
      {R"({"region":"0,0,1,1","scroll_amount":1,"scroll_delay":1,"max_scrolls":1})",
       "invalid type: string \"0,0,1,1\", expected struct Region"},
      {region + R"(,"scroll_amount":1,"scroll_delay":1,"max_scrolls":1,"scroll_direction":null})",
       "invalid type: null, expected string or map"},
      {region + R"(,"scroll_amount":1,"scroll_delay":1,"max_scrolls":1,"scroll_direction":"Horizontal"})",
       "unknown variant `Horizontal`, expected `vertical` or `horizontal`"},
      {region + R"(,"scroll_amount":1,"scroll_delay":1,"max_scrolls":1,"target_window_id":-1})",
       "invalid value: integer `-1`, expected u32"},
      {region + R"(,"scroll_amount":1,"scroll_delay":1,"max_scrolls":1,"target_app_name":5})",
       "invalid type: integer `5`, expected a string"},
      {region + R"(,"scroll_amount":1.0,"scroll_delay":1,"max_scrolls":1})",
       "invalid type: floating point `1.0`, expected i32"},
      {region + R"(,"scroll_amount":2147483648,"scroll_delay":1,"max_scrolls":1})",
       "invalid value: integer `2147483648`, expected i32"},
      {region + R"(,"scroll_amount":1,"scroll_delay":4294967296,"max_scrolls":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([[0,0,1,1],1,1])", "invalid length 3, expected struct ScrollCaptureConfig with 7 elements"},
      {R"([[0,0,1,1],1,1,1,null,null,"vertical",1])", "invalid length 8, expected fewer elements in array"},
      {R"([[0,0,1,1,1],1,1,1])", "invalid length 5, expected fewer elements in array"},
      {"\"config\"", "invalid type: string \"config\", expected struct ScrollCaptureConfig"},
  };
  for (const auto& [text, error] : failures) {
    auto config = ScrollCaptureConfig::from_value(nlohmann::json::parse(text));
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().text(), error) << text;
  }
}

// The integer rules, on a field of each record that reads them.
TEST(RecordingConfig, WholeNumbersInRangeOnly) {
  const auto with_fps = [](const std::string& fps) {
    return RecordingConfig::from_value(
        nlohmann::json::parse(std::string("{") + kRegion + R"(,"quality":10,"fps":)" + fps + "}"));
  };
  const std::pair<const char*, const char*> failures[] = {
      {"10.0", "invalid type: floating point `10.0`, expected u32"},
      {"1e1", "invalid type: floating point `10.0`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {R"("10")", "invalid type: string \"10\", expected u32"},
  };
  for (const auto& [fps, error] : failures) {
    auto config = with_fps(fps);
    ASSERT_FALSE(config.has_value()) << fps;
    EXPECT_EQ(config.error().text(), error) << fps;
  }
  auto largest = with_fps("4294967295");
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->fps, 4294967295u);

  auto neither = RecordingConfig::from_value(nlohmann::json::parse(std::string("{") + kRegion + "}"));
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error().text(), "missing field `fps`");
  auto string_region = RecordingConfig::from_value(nlohmann::json::parse(R"({"region":"x","fps":1,"quality":1})"));
  ASSERT_FALSE(string_region.has_value());
  EXPECT_EQ(string_region.error().text(), "invalid type: string \"x\", expected struct Region");
  auto array_region = RecordingConfig::from_value(nlohmann::json::parse(R"({"region":[1,2,3,4],"fps":1,"quality":1})"));
  ASSERT_TRUE(array_region.has_value());
  EXPECT_EQ(array_region->region, (Region{1, 2, 3, 4}));
  EXPECT_FALSE(RecordingConfig::from_value(nlohmann::json::parse("true")).has_value());
  EXPECT_EQ(RecordingConfig::from_value(nlohmann::json::parse("true")).error().text(),
            "invalid type: boolean `true`, expected struct RecordingConfig");
}

TEST(CaptureRecords, LogForms) {
  EXPECT_EQ(debug_text(Region{10, 20, 300, 200}), "Region { x: 10, y: 20, width: 300, height: 200 }");
  EXPECT_EQ(debug_text(Region{-1440, -5, 0, 1}), "Region { x: -1440, y: -5, width: 0, height: 1 }");

  RecordingConfig recording;
  recording.region = Region{0, 0, 640, 480};
  recording.fps = 15;
  recording.quality = 10;
  EXPECT_EQ(debug_text(recording),
            "RecordingConfig { region: Region { x: 0, y: 0, width: 640, height: 480 }, resolution: Balanced, "
            "fps: 15, quality: 10, show_cursor: false, highlight_clicks: false, max_frames: None }");
  recording.resolution = GifResolution::kSharp;
  recording.show_cursor = true;
  recording.max_frames = 300;
  EXPECT_EQ(debug_text(recording),
            "RecordingConfig { region: Region { x: 0, y: 0, width: 640, height: 480 }, resolution: Sharp, "
            "fps: 15, quality: 10, show_cursor: true, highlight_clicks: false, max_frames: Some(300) }");

  ScrollCaptureConfig scroll;
  scroll.region = Region{1, 2, 3, 4};
  scroll.scroll_amount = -3;
  scroll.scroll_delay = 400;
  scroll.max_scrolls = 50;
  EXPECT_EQ(debug_text(scroll),
            "ScrollCaptureConfig { region: Region { x: 1, y: 2, width: 3, height: 4 }, scroll_amount: -3, "
            "scroll_delay: 400, max_scrolls: 50, target_app_name: None, target_window_id: None, "
            "scroll_direction: Vertical }");
  scroll.target_app_name = "Say \"hi\"\n";
  scroll.target_window_id = 7;
  scroll.scroll_direction = ScrollDirection::kHorizontal;
  EXPECT_EQ(debug_text(scroll),
            "ScrollCaptureConfig { region: Region { x: 1, y: 2, width: 3, height: 4 }, scroll_amount: -3, "
            "scroll_delay: 400, max_scrolls: 50, target_app_name: Some(\"Say \\\"hi\\\"\\n\"), "
            "target_window_id: Some(7), scroll_direction: Horizontal }");
}

TEST(WindowInfo, KeysLeftOutWhenAbsentOrEmpty) {
  WindowInfo window;
  window.id = 12;
  window.title = "notes – Editor";
  window.app_name = "Editor";
  window.x = -20;
  window.y = 5;
  window.z = 3;
  window.width = 800;
  window.height = 600;
  EXPECT_EQ(json::write_text(window),
            R"({"id":12,"title":"notes – Editor","app_name":"Editor","x":-20,"y":5,"z":3,)"
            R"("width":800,"height":600,"is_minimized":false})");

  window.focus_window_id = 12;
  window.focus_app_name = "Editor";
  WindowInfo child;
  child.id = 2147483648u;
  child.title = "push button";
  child.app_name = "Editor";
  child.focus_window_id = 12;
  child.focus_app_name = "Editor";
  child.width = 40;
  child.height = 20;
  window.children = {child};
  EXPECT_EQ(json::write_text(std::vector<WindowInfo>{window}),
            R"([{"id":12,"title":"notes – Editor","app_name":"Editor","focus_window_id":12,"focus_app_name":"Editor",)"
            R"("x":-20,"y":5,"z":3,"width":800,"height":600,"is_minimized":false,)"
            R"("children":[{"id":2147483648,"title":"push button","app_name":"Editor","focus_window_id":12,)"
            R"("focus_app_name":"Editor","x":0,"y":0,"z":0,"width":40,"height":20,"is_minimized":false}]}])");
  EXPECT_EQ(json::write_text(std::vector<WindowInfo>{}), "[]");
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
