#include "tvl_mcp/ocr_tool.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scripted_host.h"
#include "tvl_image_testing/pictures.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_mcp {
namespace {

namespace fs = std::filesystem;
using testing::scripted_host;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // its terminating zero
  return out;
}

class OcrTool : public ::testing::Test {
 protected:
  void SetUp() override { scripted_host().reset(); }

  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The routine's error text, or what the host was asked.
  static std::string run(OcrRecognizeParams params) {
    auto result = tool_ocr_recognize(scripted_host(), std::move(params));
    if (!result) return result.error();
    return (*result)["asked"].get<std::string>();
  }
  static OcrRecognizeParams at(std::string path) {
    OcrRecognizeParams p;
    p.path = std::move(path);
    return p;
  }
  static OcrRecognizeParams encoded(std::string text) {
    OcrRecognizeParams p;
    p.image_base64 = std::move(text);
    return p;
  }

  tvl_testing::TempDir dir_;
};

TEST_F(OcrTool, ChoicesAreReadExactlyAndBeforeTheImage) {
  const std::string png = file("shot.png", tvl_image_testing::png_bytes());
  struct Case {
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> path;
    std::string outcome;
  };
  const std::string unknown = "' (expected paddle/auto/macOS/windows/tesseract)";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, png, "ocr 3x2 provider 0 model none blocks 0 languages none"},
      {"auto", "server", png, "ocr 3x2 provider 0 model 0 blocks 0 languages none"},
      {"macos", "mobile", png, "ocr 3x2 provider 1 model 1 blocks 0 languages none"},
      {"macOS", std::nullopt, png, "ocr 3x2 provider 1 model none blocks 0 languages none"},
      {"windows", std::nullopt, png, "ocr 3x2 provider 2 model none blocks 0 languages none"},
      {"tesseract", std::nullopt, png, "ocr 3x2 provider 3 model none blocks 0 languages none"},
      {"paddle", std::nullopt, png, "ocr 3x2 provider 4 model none blocks 0 languages none"},
      {"MacOS", std::nullopt, png, "Unknown provider: 'MacOS" + unknown},
      {"Auto", std::nullopt, png, "Unknown provider: 'Auto" + unknown},
      {"PADDLE", std::nullopt, png, "Unknown provider: 'PADDLE" + unknown},
      // The provider is refused before the missing image is noticed, and
      // the model set before a missing file is looked for.
      {"tess", std::nullopt, std::nullopt, "Unknown provider: 'tess" + unknown},
      {std::nullopt, "Server", "/no/such/file.png",
       "Unknown paddleModelVersion: 'Server' (expected server/mobile)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider.value_or("none") + " " + c.model.value_or("none"));
    OcrRecognizeParams params;
    params.provider = c.provider;
    params.paddle_model_version = c.model;
    params.path = c.path;
    EXPECT_EQ(run(params), c.outcome);
  }
  OcrRecognizeParams flagged = at(png);
  flagged.include_blocks = true;
  flagged.languages = std::vector<std::string>{};
  EXPECT_EQ(run(flagged), "ocr 3x2 provider 0 model none blocks 1 languages 0");
}

TEST_F(OcrTool, ImagePaths) {
  const std::string jpeg = tvl_image_testing::jpeg_bytes();
  const std::string upper = file("photo.JPG", jpeg);
  const std::string target = file("b.jpg", jpeg);
  const std::string bare = file("plain", tvl_image_testing::png_bytes());
  fs::create_directory(dir_.path() / "images.png");
  fs::create_symlink(target, dir_.path() / "a.png");
  fs::create_symlink(bare, dir_.path() / "c.png");
  const std::string dir = dir_.path().string();
  const std::string unsupported = "' (expected png/jpg/jpeg/webp/gif/qoi)";
  struct Case {
    OcrRecognizeParams params;
    std::string outcome;  // the whole text, or its beginning when it ends in "…"
  };
  OcrRecognizeParams both = at(upper);
  both.image_base64 = "";
  const std::vector<Case> cases = {
      {at(upper), "ocr 3x2 provider 0 model none blocks 0 languages none"},
      // Decoded by the extension of the link's target: JPEG, not PNG.
      {at(dir + "/a.png"), "ocr 3x2 provider 0 model none blocks 0 languages none"},
      {at(dir + "/c.png"), "Failed to open image: …"},
      {both, "Provide exactly one of `path` or `imageBase64`, not both"},
      {OcrRecognizeParams{}, "Provide exactly one of `path` or `imageBase64`"},
      {at("shot.png"), "`path` must be an absolute path"},
      {at(" /tmp/shot.png"), "`path` must be an absolute path"},
      {at(dir + "/scan.tiff"), "Unsupported image extension: 'tiff" + unsupported},
      {at(dir + "/README"), "Unsupported image extension: '" + unsupported},
      {at(dir + "/.png"), "Unsupported image extension: '" + unsupported},
      {at(dir + "/x.p\xffg"), "Unsupported image extension: '" + unsupported},
      {at(dir + "/images.png"), "`path` is not a regular file"},
      {at(dir + "/missing.png"), "Cannot access image file: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.path.value_or("no path"));
    const std::string got = run(c.params);
    if (c.outcome.ends_with("…")) {
      EXPECT_TRUE(got.starts_with(c.outcome.substr(0, c.outcome.size() - 3))) << got;
      EXPECT_GT(got.size(), c.outcome.size() - 3) << got;
    } else {
      EXPECT_EQ(got, c.outcome);
    }
  }
}

TEST_F(OcrTool, FileSizeIsCheckedBeforeReading) {
  for (const std::uintmax_t size : {kMaxOcrImageBytes, kMaxOcrImageBytes + 1}) {
    const fs::path path = dir_.path() / ("big" + std::to_string(size) + ".png");
    std::ofstream(path, std::ios::binary) << tvl_image_testing::png_bytes();
    fs::resize_file(path, size);
    const std::string got = run(at(path.string()));
    if (size == kMaxOcrImageBytes) {
      // The picture with zeros after it, which its decoder leaves.
      EXPECT_EQ(got, "ocr 3x2 provider 0 model none blocks 0 languages none");
    } else {
      EXPECT_EQ(got, "Image file too large: 20971521 bytes (max 20971520 bytes)");
    }
  }
  // Unreadable, yet its size refuses it before any read is tried.
  const fs::path locked = dir_.path() / "locked.png";
  std::ofstream(locked, std::ios::binary) << "x";
  fs::resize_file(locked, kMaxOcrImageBytes + 1);
  fs::permissions(locked, fs::perms::none);
  EXPECT_EQ(run(at(locked.string())), "Image file too large: 20971521 bytes (max 20971520 bytes)");
}

TEST_F(OcrTool, Base64Images) {
  const std::string png = base64(tvl_image_testing::png_bytes());
  const std::string ok = "ocr 3x2 provider 0 model none blocks 0 languages none";
  struct Case {
    std::string text;
    std::string outcome;
  };
  // The picture with a byte after it, which its decoder leaves, is a text
  // that ends in padding.
  std::string padded = base64(tvl_image_testing::png_bytes() + '\0');
  if (!padded.ends_with('=')) padded = base64(tvl_image_testing::png_bytes() + std::string(2, '\0'));
  std::string unpadded = padded;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  ASSERT_NE(unpadded, padded);
  const std::string broken = png.substr(0, 8) + "\n" + png.substr(8);
  const std::vector<Case> cases = {
      {png, ok},
      {padded, ok},
      {"data:image/png;base64," + png, ok},
      {"  " + png + "\n", ok},
      {"\u3000" + png, ok},
      {base64(tvl_image_testing::bmp_bytes()), "ocr 2x1 provider 0 model none blocks 0 languages none"},
      {"data:image/png;base64, " + png, "Failed to decode base64: Invalid symbol 32, offset 0."},
      {broken, "Failed to decode base64: Invalid symbol 10, offset 8."},
      {png.substr(0, 4) + "-" + png.substr(5), "Failed to decode base64: Invalid symbol 45, offset 4."},
      {unpadded, "Failed to decode base64: Invalid padding"},
      {"QUJD" "R", "Failed to decode base64: Invalid input length: 5"},
      {"QR==", "Failed to decode base64: Invalid last symbol 82, offset 1."},
      {"", "Failed to load image: …"},
      {base64("not a picture"), "Failed to load image: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const std::string got = run(encoded(c.text));
    if (c.outcome.ends_with("…")) {
      EXPECT_TRUE(got.starts_with(c.outcome.substr(0, c.outcome.size() - 3))) << got;
    } else {
      EXPECT_EQ(got, c.outcome);
    }
  }
}

}  // namespace
}  // namespace tvl_mcp
