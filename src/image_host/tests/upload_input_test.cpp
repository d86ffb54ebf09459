// An upload's first step as each host meets it: the file read within its
// limit and typed by its content, its size in pixels, and the key it is
// stored under; and the name rules the hosts share.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "pasteboard/pasteboard.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "tvl_image_testing/pictures.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::image_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

tvl_models::ImageHostConfig host(std::optional<std::string> base_path = std::nullopt) {
  tvl_models::ImageHostConfig config{.id = "h", .name = "Folder", .type = tvl_models::ImageHostType::kLocal};
  config.base_path = std::move(base_path);
  return config;
}

// 7 March 2025, 09:05:04 UTC, and a fixed UUID.
const KeyStamp kStamp{sys_days{2025y / March / 7} + 9h + 5min + 4s, "0123456789abcdef0123456789abcdef"};

class UploadInputTest : public testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  tvl_testing::TempDir dir_;
};

TEST_F(UploadInputTest, TheContentTellsTheTypeAndTheHeaderTheSize) {
  using tvl_image_testing::icon_bitmap;
  using tvl_image_testing::ico_bytes;
  const std::string ftyp = std::string("\0\0\0\x18", 4) + "ftyp";
  // A 300 x 200 PNG, too large for an icon directory's row to tell.
  const std::string wide_png =
      *pasteboard::encode_png({.width = 300, .height = 200, .rgba = std::vector<std::uint8_t>(300 * 200 * 4, 255)});
  std::string icon_cut_short = ico_bytes({{16, 16, 32, icon_bitmap(16, 16)}});
  icon_cut_short.resize(icon_cut_short.size() - 100);
  struct Case {
    const char* name;
    std::string bytes;
    std::string mime;  // empty: refused with `error`
    std::string error;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
  };
  const Case cases[] = {
      {"png", tvl_image_testing::png_bytes(), "image/png", "", 3, 2},
      {"jpeg", tvl_image_testing::jpeg_bytes(), "image/jpeg", "", 3, 2},
      {"gif", tvl_image_testing::gif_bytes(), "image/gif", "", 2, 1},
      {"webp", tvl_image_testing::webp_bytes(), "image/webp", "", 3, 2},
      {"bmp", tvl_image_testing::bmp_bytes(), "image/bmp", "", 2, 1},
      {"a damaged png header", std::string("\x89PNG\r\n\x1a\n", 8) + "junk", "image/png", "", std::nullopt, std::nullopt},
      {"tiff", std::string("II*\0", 4) + "rest", "image/tiff", "", std::nullopt, std::nullopt},
      {"ico", std::string("\0\0\1\0", 4) + "rest", "image/x-icon", "", std::nullopt, std::nullopt},
      {"little-endian tiff", tvl_image_testing::tiff_bytes(5, 3, false), "image/tiff", "", 5, 3},
      {"big-endian tiff", tvl_image_testing::tiff_bytes(70000, 2, true), "image/tiff", "", 70000, 2},
      {"tiff cut before its directory", tvl_image_testing::tiff_bytes(5, 3, false).substr(0, 12), "image/tiff", "",
       std::nullopt, std::nullopt},
      {"icon of two bitmaps: the larger", ico_bytes({{16, 16, 32, icon_bitmap(16, 16)}, {48, 32, 32, icon_bitmap(48, 32)}}),
       "image/x-icon", "", 48, 32},
      {"icon holding a png", ico_bytes({{32, 32, 32, icon_bitmap(32, 32)}, {0, 0, 32, wide_png}}), "image/x-icon", "",
       300, 200},
      {"icon whose picture is cut short", icon_cut_short, "image/x-icon", "", std::nullopt, std::nullopt},
      {"icon of no pictures", ico_bytes({}), "image/x-icon", "", std::nullopt, std::nullopt},
      {"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml", "", std::nullopt, std::nullopt},
      {"svg after a byte-order mark and blanks", "\xEF\xBB\xBF \n\t\xC2\xA0<?XML version='1.0'?><SVG/>",
       "image/svg+xml", "", std::nullopt, std::nullopt},
      {"xml that is no svg", "<?xml version='1.0'?><html/>", "", "File is not a supported image", std::nullopt, std::nullopt},
      {"avif by signature", std::string("\0\0\0\x1c", 4) + "ftypavif", "image/avif", "", std::nullopt, std::nullopt},
      {"avis brand", std::string("\x01\0\0\x18", 4) + "ftypavis", "image/avif", "", std::nullopt, std::nullopt},
      {"heic brand", ftyp + "heic", "image/heic", "", std::nullopt, std::nullopt},
      {"mif1 brand", ftyp + "mif1", "image/heic", "", std::nullopt, std::nullopt},
      {"mp4 brand", ftyp + "isom", "", "File is not a supported image", std::nullopt, std::nullopt},
      {"ftyp cut short", ftyp + "hei", "", "File is not a supported image", std::nullopt, std::nullopt},
      {"dds", "DDS |rest", "", "Unsupported image format", std::nullopt, std::nullopt},
      {"radiance", "#?RADIANCE\n", "", "Unsupported image format", std::nullopt, std::nullopt},
      {"openexr", "v/1\x01rest", "", "Unsupported image format", std::nullopt, std::nullopt},
      {"qoi", "qoifrest", "", "Unsupported image format", std::nullopt, std::nullopt},
      {"pnm", "P6\n3 2\n255\n", "", "Unsupported image format", std::nullopt, std::nullopt},
      {"farbfeld", "farbfeldrest", "", "Unsupported image format", std::nullopt, std::nullopt},
      {"text", "Hello", "", "File is not a supported image", std::nullopt, std::nullopt},
      {"empty", "", "", "File is not a supported image", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = prepare_upload_input(host(), write("picture.bin", c.bytes), kStamp);
    if (c.mime.empty()) {
      ASSERT_FALSE(input);
      EXPECT_EQ(input.error(), c.error);
      continue;
    }
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->mime, c.mime);
    EXPECT_EQ(input->width, c.width);
    EXPECT_EQ(input->height, c.height);
    EXPECT_EQ(input->bytes, c.bytes);
    EXPECT_EQ(input->file_name, "picture.bin");
  }
}

TEST_F(UploadInputTest, TheFileIsReadWithinTheLimit) {
  const std::string png = tvl_image_testing::png_bytes();
  const fs::path at_limit = write("at limit.png", png + std::string(kMaxImageBytes - png.size(), '\0'));
  const auto input = prepare_upload_input(host(), at_limit, kStamp);
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->bytes.size(), kMaxImageBytes);

  const fs::path over = write("over.png", png + std::string(kMaxImageBytes - png.size() + 1, '\0'));
  fs::create_directory(dir_ / "folder");
  const struct {
    fs::path path;
    std::string error;
  } refused[] = {
      {"", "Image file path is empty"},
      {dir_ / "missing.png", "Read image file failed: No such file or directory (os error 2)"},
      {dir_ / "folder", "Image path is not a file"},
      {over, "Image file exceeds 20 MB limit"},
      // A file whose every read fails: the failing read's error.
      {"/proc/self/mem", "Read image file failed: Input/output error (os error 5)"},
  };
  for (const auto& c : refused) {
    const auto refusal = prepare_upload_input(host(), c.path, kStamp);
    ASSERT_FALSE(refusal) << c.path;
    EXPECT_EQ(refusal.error(), c.error);
  }
  EXPECT_EQ(prepare_upload_input(host(), write("\xff.png", png), kStamp).error(), "Invalid file name");
}

TEST_F(UploadInputTest, TheKeyComesFromTheTemplateInUtc) {
  const std::string png = tvl_image_testing::png_bytes();
  const struct {
    std::optional<std::string> base_path;
    std::string file;
    std::string key;
  } cases[] = {
      {std::nullopt, "Screen Shot.PNG", "tavrel/2025/03/Screen-Shot-0123456789ab.png"},
      {"   ", "photo.jpg", "tavrel/2025/03/photo-0123456789ab.png"},
      {"", "Café Menu.png", "tavrel/2025/03/Caf--Menu-0123456789ab.png"},
      {"/{{yyyy}}{{mm}}{{dd}}/{{hh}}/{{filename}}.{{ext}}/", "a.tar.gz", "20250307/09/a.tar.png/a.tar-0123456789ab.png"},
      {"{{uuid}}/{{timestamp}}/{{minute}}", ".profile", "0123456789abcdef0123456789abcdef/1741338304/minute/profile-0123456789ab.png"},
      {"///", "日本.png", "image-0123456789ab.png"},
      {"a/../b", "x.png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto input = prepare_upload_input(host(c.base_path), write(c.file, png), kStamp);
    if (c.key.empty()) {
      ASSERT_FALSE(input);
      EXPECT_EQ(input.error(), "Image object key cannot contain parent directories");
      continue;
    }
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->key, c.key);
  }
  // Two uploads of one file land under different keys.
  const fs::path file = write("same.png", png);
  EXPECT_NE(prepare_upload_input(host(), file)->key, prepare_upload_input(host(), file)->key);
}

TEST(ObjectKey, KeysAreCleanedOrRefused) {
  const struct {
    std::string raw;
    std::string key;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {"a/b/c.png", "a/b/c.png", ""},
      {"\\a\\\\b/./c.png/", "a/b/c.png", ""},
      {"C:/x.png", "C/x.png", ""},
      {"-x-/.hidden./...", "x/hidden/image", ""},
      {"two  spaces é", "two--spaces", ""},
      {std::string("a\0b", 3), "", "Invalid image object key"},
      {"a/../b", "", "Image object key cannot contain parent directories"},
      {"..\\b", "", "Image object key cannot contain parent directories"},
      {"/./\\", "", "Image object key is empty"},
      {std::string(512, 'k'), std::string(512, 'k'), ""},
      {std::string(513, 'k'), "", "Image object key is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 40));
    const auto key = sanitize_object_key(c.raw);
    if (c.key.empty()) {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), c.error);
      continue;
    }
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, c.key);
    // A key it made comes back unchanged.
    EXPECT_EQ(sanitize_object_key(*key).value_or("refused"), *key);
  }
  EXPECT_EQ(percent_encode_key("a b/ü~/"), "a%20b/%C3%BC~/");
  EXPECT_EQ(percent_encode_key("tavrel/2025/x-0a.png"), "tavrel/2025/x-0a.png");
}

TEST(RemotePrefix, SegmentsStayAsWritten) {
  const struct {
    std::string raw;
    std::string prefix;
    std::string error;
  } cases[] = {
      {"//srv//./img/", "/srv/img", ""},
      {"/", "/", ""},
      {"", "", ""},
      {"up load\\x", "up load\\x", ""},
      {"a/../b", "", "Remote path cannot contain parent directories"},
      {std::string("a\0", 2), "", "Remote path is invalid"},
  };
  for (const auto& c : cases) {
    const auto prefix = sanitize_remote_prefix(c.raw);
    if (!c.error.empty()) {
      ASSERT_FALSE(prefix) << c.raw;
      EXPECT_EQ(prefix.error(), c.error);
    } else {
      EXPECT_EQ(prefix.value_or("refused"), c.prefix) << c.raw;
    }
  }
}

TEST(LocalTarget, TheFileLiesUnderTheCanonicalRoot) {
  tvl_testing::TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const auto path = join_under_root(dir / "link/new/root", "a/b.png");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, fs::canonical(dir / "real") / "new/root/a/b.png");
  EXPECT_TRUE(fs::is_directory(dir / "real/new/root"));
  EXPECT_FALSE(fs::exists(dir / "real/new/root/a")) << "the key's folders are the provider's to make";
  EXPECT_EQ(ensure_parent_dir(*path).value_or(""), fs::canonical(dir / "real") / "new/root/a");

  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(join_under_root(dir / "file/sub", "b.png").error(),
            "Create local image directory failed: Not a directory (os error 20)");
  EXPECT_EQ(join_under_root(dir.path(), "../b.png").error(), "Image object key cannot contain parent directories");
  EXPECT_EQ(ensure_parent_dir("/").error(), "Invalid file path");
  EXPECT_EQ(ensure_parent_dir("").error(), "Invalid file path");
}

}  // namespace
}  // namespace tavrel_lib::image_host
