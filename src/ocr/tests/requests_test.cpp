#include "tavrel_lib/ocr/requests.h"

#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tvl_testing/base64.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"
#include "text_fixture.h"

namespace tavrel_lib::ocr {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A native source that reports what it was asked and answers one line.
struct RecordingSource {
  std::shared_ptr<std::vector<std::vector<std::string>>> calls = std::make_shared<std::vector<std::vector<std::string>>>();
  TextSource source() const {
    return [calls = calls](const GreyImage&, const std::vector<std::string>& languages)
               -> std::expected<std::vector<Observation>, std::string> {
      calls->push_back(languages);
      return std::vector<Observation>{{.text = "native", .confidence = 0.75, .x = 0, .y = 0.5, .w = 0.5, .h = 0.5}};
    };
  }
};

tvl_image::Picture white(std::uint32_t width = 4, std::uint32_t height = 4) {
  return {.width = width, .height = height, .channels = 3, .samples = tvl_image::Samples::U8,
          .data = std::vector<std::uint8_t>(std::size_t{width} * height * 3, 255)};
}

std::string png_bytes(const tvl_image::Picture& picture) { return *tvl_image::encode_png(picture); }

TEST(RecognizeWithFallback, ProviderWordsChooseTheEngine) {
  tvl_testing::TempDir dir;
  tvl_testing::ScopedEnv env;
  std::filesystem::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "tesseract") << "#!/bin/sh\nprintf 'header\\n5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t1\\t1\\t90\\tprogram\\n'\n";
  std::filesystem::permissions(dir / "bin" / "tesseract", std::filesystem::perms::owner_all);
  env.set("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));

  const struct {
    std::optional<std::string> word;
    std::expected<std::string, std::string> text;
  } cases[] = {
      {std::nullopt, "native"},
      {"auto", "native"},
      {"macOS", "native"},
      {"macos", "native"},
      {"MACOS", "native"},
      {"paddle", "native"},
      {"custom", "native"},
      {"tesseract", "program"},
      {"windows", std::unexpected("OCR failed: Windows OCR is not available on this platform")},
  };
  for (const auto& c : cases) {
    RecordingSource recording;
    const EngineServices services{.native = recording.source(), .tesseract = {.temp_dir = dir / "tmp"}};
    auto result = recognize_with_fallback(white(), std::vector<std::string>{"en", "xx", "ja"},
                                          provider_choice(c.word), services);
    const std::string name = c.word.value_or("(none)");
    if (!c.text) {
      ASSERT_FALSE(result.has_value()) << name;
      EXPECT_EQ(result.error(), c.text.error()) << name;
      EXPECT_TRUE(recording.calls->empty()) << name;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << name << ": " << result.error();
    EXPECT_EQ(result->text, *c.text) << name;
    if (*c.text == "native") {
      EXPECT_EQ(*recording.calls, (std::vector<std::vector<std::string>>{{"eng", "jpn"}})) << name;
    }
  }
}

TEST(RecognizeWithFallback, FailedRecognitionIsAnErrorNotAnEmptyResult) {
  const EngineServices services{
      .native = [](const GreyImage&, const std::vector<std::string>&)
          -> std::expected<std::vector<Observation>, std::string> { return std::unexpected(std::string("no engine")); },
      .tesseract = {}};
  auto result = recognize_with_fallback(white(), std::nullopt, tvl_models::OcrProviderType::kAuto, services);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "OCR failed: no engine");
}

TEST(EngineHelpers, GpuIdsAndRuntimeErrors) {
  tvl_testing::LogCapture log;
  EXPECT_EQ(sanitize_gpu_device_id(std::nullopt), std::nullopt);
  EXPECT_EQ(sanitize_gpu_device_id(7), 7U);
  EXPECT_EQ(sanitize_gpu_device_id(0), 0U);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(sanitize_gpu_device_id(-3), 0U);
  orvane_utils::log::shutdown();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_THAT(lines[0], HasSubstr("[OCR Plugin] Invalid gpu device id -3, using default adapter 0"));

  EXPECT_TRUE(is_ort_unavailable_error("x ort_unavailable y"));
  EXPECT_TRUE(is_ort_unavailable_error("ONNX Runtime failed to initialize"));
  EXPECT_FALSE(is_ort_unavailable_error("onnx runtime failed to initialize"));
}

TEST(ImageInput, FileFormatComesFromTheExtension) {
  tvl_testing::TempDir dir;
  const std::string png = png_bytes(white(3, 2));
  for (const char* name : {"a.png", "a.jpg", "noextension", "a.PNG"}) std::ofstream(dir / name, std::ios::binary) << png;

  auto good = load_image_file(dir / "a.png");
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ(good->width, 3U);
  EXPECT_TRUE(load_image_file(dir / "a.PNG").has_value());
  for (const char* name : {"a.jpg", "noextension", "missing.png"}) {
    auto bad = load_image_file(dir / name);
    ASSERT_FALSE(bad.has_value()) << name;
    EXPECT_THAT(bad.error(), StartsWith("Failed to open image: ")) << name;
  }
  // The same bytes as base64 are told by their content.
  EXPECT_TRUE(load_image_base64("iVBORw0KGgo=").error().starts_with("Failed to load image: "));
}

TEST(ImageInput, Base64MustBeStrict) {
  // A PNG whose base64 ends in padding.
  std::string png;
  for (std::uint32_t width = 1; png.empty() || png.size() % 3 == 0; ++width) png = png_bytes(white(width, 1));
  const std::string text = tvl_testing::base64(png);
  ASSERT_TRUE(text.ends_with('=')) << "the fixture needs padding to drop";
  auto good = load_image_base64(text);
  ASSERT_TRUE(good.has_value()) << good.error();

  std::string unpadded = text;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  for (const std::string& bad : {"data:image/png;base64," + text, text.substr(0, 8) + "\n" + text.substr(8), unpadded}) {
    auto result = load_image_base64(bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_THAT(result.error(), StartsWith("Failed to decode base64: ")) << bad;
  }
}

TEST(ImageInput, MorePixelsThanAllowedAreRefusedFromTheHeader) {
  // A PNG whose header claims 20000 × 20000 pixels, with no pixel data.
  std::string png = png_bytes(white(1, 1));
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(16, 20000);
  put32(20, 20000);
  put32(29, static_cast<std::uint32_t>(
                ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));  // type and the 13 data bytes
  tvl_testing::TempDir dir;
  std::ofstream(dir / "huge.png", std::ios::binary) << png;
  auto result = load_image_file(dir / "huge.png");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to open image: the image is 20000x20000 pixels, more than the 100000000 allowed");
}

TEST(McpRecognition, RepliesAndRefusals) {
  RecordingSource recording;
  const EngineServices services{.native = recording.source(), .tesseract = {}};
  using tvl_models::OcrProviderType;

  auto paddle = recognize_for_mcp(white(), std::nullopt, OcrProviderType::kPaddle, false, services);
  ASSERT_FALSE(paddle.has_value());
  EXPECT_EQ(paddle.error(), kPaddleRefusedForMcp);
  EXPECT_TRUE(recording.calls->empty());

  auto windows = recognize_for_mcp(white(), std::nullopt, OcrProviderType::kWindows, false, services);
  ASSERT_FALSE(windows.has_value());
  EXPECT_EQ(windows.error(),
            "OCR failed: OCR failed: Windows OCR is not available on this platform. Hint: call ocr_status to check "
            "engine/model availability.");

  auto plain = recognize_for_mcp(white(), std::nullopt, OcrProviderType::kAuto, false, services);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->dump(), R"({"blockCount":1,"confidence":0.75,"text":"native"})");
  EXPECT_EQ(recording.calls->back(), (std::vector<std::string>{"eng", "chi_sim"}));

  auto blocks = recognize_for_mcp(white(), std::nullopt, OcrProviderType::kMacOs, true, services);
  ASSERT_TRUE(blocks.has_value()) << blocks.error();
  EXPECT_EQ(blocks->dump(),
            R"({"blockCount":1,"blocks":[{"confidence":0.75,"height":2,"text":"native","width":2,"x":0,"y":0}],)"
            R"("confidence":0.75,"text":"native"})");
}

TEST(FixedAnswers, ModelCommandsHaveNoEngineHere) {
  EXPECT_EQ(cpu_arch(), "x86_64");
  EXPECT_EQ(ocr_status_for_mcp().dump(),
            R"({"cpuArch":"x86_64","hint":"PaddleOCR is not supported on this platform; use provider 'auto' (or )"
            R"('macOS'/'windows') for platform-native OCR.","mobileModelsReady":false,"modelsDir":"",)"
            R"("paddleSupported":false,"serverModelsReady":false})");
}

}  // namespace
}  // namespace tavrel_lib::ocr
