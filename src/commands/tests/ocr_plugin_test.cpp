// The text recognition commands as the pages call them, through the
// application's own access table: its windows and editors recognise, no
// plug-in page may read an image path, and each argument is checked in
// order before any image is read.
#include "tavrel_lib/commands/ocr_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "shell/app.h"
#include "tavrel_lib/code/child_process.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_testing/base64.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;
using ::testing::StartsWith;

class OcrPlugin : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new tvl_testing::TempDir;
    const auto png = (*fixture_ / "hello.png").string();
    auto drawn = code::executor::run_child("pango-view",
                                           {"--no-display", "--font=DejaVu Sans 28", "--text=Hello 123",
                                            "--margin=24", "--background=white", "--foreground=black", "-o", png},
                                           std::nullopt, {});
    ASSERT_TRUE(drawn && drawn->success);
    std::ifstream in(png, std::ios::binary);
    png_ = std::string(std::istreambuf_iterator<char>(in), {});
    std::ofstream(*fixture_ / "hello.jpg", std::ios::binary) << png_;
  }
  static void TearDownTestSuite() { delete fixture_; }

  void SetUp() override {
    app_.configure(context::build_app_context());
    ASSERT_TRUE(app_.create_window({.label = "main"}).has_value());
    install_ocr_plugin(app_, dir_ / "tmp");
  }
  std::string call(std::string_view command, const json& args,
                   const shell::CallOrigin& origin = {"main", "main", true, "app://localhost/"}) {
    const auto result = app_.call_from_page(origin, "plugin:ocr|" + std::string(command), args.dump());
    return result ? *result : "refused: " + result.error();
  }
  static std::string png_path() { return (*fixture_ / "hello.png").string(); }

  static inline tvl_testing::TempDir* fixture_ = nullptr;
  static inline std::string png_;
  tvl_testing::TempDir dir_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
};

TEST_F(OcrPlugin, RecognisesAFileAndBase64WithEitherEngine) {
  const struct {
    const char* command;
    json args;
  } cases[] = {
      {"extract_text_from_file", {{"path", png_path()}, {"languages", {"en"}}}},
      {"extract_text_from_file", {{"path", png_path()}, {"provider", "tesseract"}, {"languages", {"en"}}}},
      {"extract_text_from_image", {{"base64", tvl_testing::base64(png_)}, {"paddleModelVersion", "Server"},
                                   {"paddleDevice", "GPU"}, {"paddleGpuDeviceId", -3}}},
  };
  for (const auto& c : cases) {
    const std::string answer = call(c.command, c.args);
    ASSERT_FALSE(answer.starts_with("refused")) << answer;
    const json result = json::parse(answer);
    EXPECT_EQ(result["text"], "Hello 123") << c.args.dump().substr(0, 80);
    EXPECT_THAT(answer, StartsWith(R"({"text":"Hello 123","details":)"));
    EXPECT_TRUE(result["details"].is_string());
    EXPECT_EQ(result["blocks"].size(), 1U);
  }
}

TEST_F(OcrPlugin, ImageAndEngineFailuresAreErrorTexts) {
  const struct {
    const char* command;
    json args;
    std::string prefix;
  } cases[] = {
      {"extract_text_from_file", {{"path", (*fixture_ / "hello.jpg").string()}}, "refused: Failed to open image: "},
      {"extract_text_from_file", {{"path", (dir_ / "none.png").string()}}, "refused: Failed to open image: "},
      {"extract_text_from_image", {{"base64", "data:image/png;base64," + tvl_testing::base64(png_)}},
       "refused: Failed to decode base64: "},
      {"extract_text_from_image", {{"base64", tvl_testing::base64("not an image")}}, "refused: Failed to load image: "},
      {"extract_text_from_file", {{"path", png_path()}, {"provider", "windows"}},
       "refused: OCR failed: Windows OCR is not available on this platform"},
  };
  for (const auto& c : cases) EXPECT_THAT(call(c.command, c.args), StartsWith(c.prefix)) << c.args.dump().substr(0, 80);
}

TEST_F(OcrPlugin, ArgumentsAreCheckedInOrderBeforeTheImageIsRead) {
  const std::string not_read = (dir_ / "absent.png").string();
  const struct {
    const char* command;
    json args;
    std::string answer;
  } cases[] = {
      {"extract_text_from_file", json::object(),
       "refused: invalid args `path` for command `extract_text_from_file`: command extract_text_from_file missing "
       "required key path"},
      {"extract_text_from_file", {{"path", not_read}, {"languages", {"en", 1}}},
       "refused: invalid args `languages` for command `extract_text_from_file`: invalid type: number, expected a "
       "string"},
      {"extract_text_from_file", {{"path", not_read}, {"provider", 3}},
       "refused: invalid args `provider` for command `extract_text_from_file`: invalid type: number, expected a "
       "string"},
      {"extract_text_from_image", {{"base64", "x"}, {"paddleGpuDeviceId", 2147483648LL}},
       "refused: invalid args `paddleGpuDeviceId` for command `extract_text_from_image`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"extract_text_from_image", {{"base64", "x"}, {"paddleGpuDeviceId", 1.5}},
       "refused: invalid args `paddleGpuDeviceId` for command `extract_text_from_image`: invalid type: floating "
       "point `1.5`, expected i32"},
      {"download_ocr_models", {{"modelVersion", 5}},
       "refused: invalid args `modelVersion` for command `download_ocr_models`: invalid type: number, expected a "
       "string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer);
}

TEST_F(OcrPlugin, ModelCommandsGiveTheirFixedAnswers) {
  const std::pair<const char*, std::string> cases[] = {
      {"download_ocr_models", "refused: PaddleOCR is not supported on x86_64 Mac. Please use native OCR."},
      {"get_cpu_arch", "\"x86_64\""},
      {"get_ocr_models_dir", "refused: PaddleOCR is not supported on x86_64 Mac."},
      {"open_ocr_models_dir", "refused: PaddleOCR is not supported on x86_64 Mac."},
      {"list_gpu_devices", "[]"},
      {"is_paddle_ocr_supported", "false"},
  };
  for (const auto& [command, answer] : cases) EXPECT_EQ(call(command, json::object()), answer) << command;
}

// Any page could otherwise have the program read an image at any path.
TEST_F(OcrPlugin, OnlyTheApplicationsWindowsAndEditorsMayCall) {
  ASSERT_TRUE(app_.create_window({.label = "editor_1"}).has_value());
  ASSERT_TRUE(app_.create_window({.label = "pin_1"}).has_value());
  ASSERT_TRUE(app_.create_window({.label = "plugin_content"}).has_value());
  ASSERT_TRUE(app_.create_window({.label = "plugin_content_only"}).has_value());
  const json args = {{"path", png_path()}, {"languages", {"en"}}};
  EXPECT_FALSE(call("extract_text_from_file", args, {"editor_1", "editor_1", true, "app://localhost/"})
                   .starts_with("refused"));
  const shell::CallOrigin refused[] = {
      {"plugin_content", "plugin_content", false, "tavrel-plugin://p/K/index.html"},
      {"plugin_content_only", "plugin_content_only", false, "tavrel-plugin://p/K/index.html"},
      {"main", "search_plugin_content", false, "tavrel-plugin://p/K/index.html"},
      {"pin_1", "pin_1", true, "app://localhost/"},
  };
  for (const auto& origin : refused) {
    for (const char* command : {"extract_text_from_file", "extract_text_from_image", "get_cpu_arch"}) {
      EXPECT_THAT(call(command, args, origin), StartsWith("refused: ")) << origin.window << " " << command;
    }
  }
}

}  // namespace
}  // namespace tavrel_lib::commands
