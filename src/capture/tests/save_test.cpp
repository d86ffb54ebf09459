// The screenshot commands' files: base64 writers, re-encoding, thumbnails
// and the LZ4 route, and the confinement of every path a page sends.
#include "tavrel_lib/capture/save.h"

#include <ImfRgbaFile.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tavrel_lib/capture/background_files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture::save {
namespace {

namespace fs = std::filesystem;
using tvl_image::Picture;
using tvl_image::Samples;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Pixels of `w` × `h` with a transparent left half whose stored colour is
// red.
Picture half_clear(std::uint32_t w, std::uint32_t h) {
  Picture p{.width = w, .height = h, .channels = 4, .samples = Samples::U8};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool clear = x < w / 2;
      p.data.insert(p.data.end(), {std::uint8_t(clear ? 250 : 0), 0, std::uint8_t(clear ? 0 : 250),
                                   std::uint8_t(clear ? 0 : 255)});
    }
  }
  return p;
}

Picture loaded(std::string_view bytes, tvl_image::ImageFormat format) {
  auto p = tvl_image::load(bytes, format);
  return p.value_or(Picture{});
}

Picture from_data_url(const std::string& url, std::string_view prefix, tvl_image::ImageFormat format) {
  EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  std::string bytes(url.size(), '\0');
  std::size_t n = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), url.data() + prefix.size(),
                    url.size() - prefix.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(n);
  return loaded(bytes, format);
}

struct Fixture {
  Fixture() {
    fs::create_directories(home);
    fs::create_directories(temp);
    fs::create_directories(outside);
    env.places = {fs::canonical(home), fs::path(), fs::canonical(temp)};
    env.places.captures = fs::weakly_canonical(dir.path() / "data" / "captures");
    env.temp_dir = [this]() -> std::expected<fs::path, std::string> { return temp; };
    env.captures_dir = [this]() -> std::expected<fs::path, std::string> {
      return basic::ensure_captures_dir(dir.path() / "data" / "captures");
    };
    env.now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)); };
  }
  fs::path png(const std::string& name, const Picture& picture) {
    const auto path = home / name;
    spit(path, *tvl_image::encode_png(picture));
    return path;
  }
  tvl_testing::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path temp = dir.path() / "tmp";
  fs::path outside = dir.path() / "elsewhere";
  Environment env;
};

TEST(SaveBase64, PaddingPrefixesAndWhiteSpace) {
  Fixture f;
  const std::string payload = base64("\x89PNG bytes");
  struct Case {
    const char* name;
    std::string text;
    bool temp_ok;       // save_temp_screenshot_base64
    bool watermark_ok;  // write_temp_image_from_base64
  } const cases[] = {
      {"plain", payload, true, true},
      {"data URL", "data:image/png;base64," + payload, false, false},
      {"no padding", payload.substr(0, payload.find('=')), false, false},
      {"trailing line feed", payload + "\n", false, true},
      {"line breaks around", "\r\n " + payload + "\n\n", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto temp = save_temp_screenshot_base64(f.env, c.text);
    EXPECT_EQ(temp.has_value(), c.temp_ok);
    if (!temp) {
      EXPECT_TRUE(temp.error().starts_with("Base64 decode failed: ")) << temp.error();
    }
    const auto mark = write_temp_image_from_base64(f.env, c.text);
    ASSERT_EQ(mark.has_value(), c.watermark_ok);
    if (mark) {
      EXPECT_EQ(fs::path(*mark).filename(), "watermark_temp_1700000000123.png");
      EXPECT_EQ(slurp(*mark), "\x89PNG bytes");
    }
  }
  const auto temp = save_temp_screenshot_base64(f.env, payload);
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(*temp, (f.temp / "screenshot_1700000000123.png").string());
  const auto code = save_code_image(f.env, payload, 0, 0);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(fs::path(code->path).filename(), "code_image_1700000000123.png");
  // A payload that does not decode touches nothing.
  EXPECT_FALSE(save_screenshot_base64(f.env, "@@@@", (f.home / "new" / "a.png").string()).has_value());
  EXPECT_FALSE(fs::exists(f.home / "new"));
  ASSERT_TRUE(save_screenshot_base64(f.env, payload, (f.home / "new" / "deeper" / "a.png").string()).has_value());
  EXPECT_EQ(slurp(f.home / "new" / "deeper" / "a.png"), "\x89PNG bytes");
}

TEST(SaveScreenshot, FormatDecidesTheEncodingAndWhatIsKept) {
  Fixture f;
  const auto src = f.png("clear.png", half_clear(16, 16));
  const auto dest = f.home / "out.jpg";
  struct Case {
    std::optional<std::string> format;
    tvl_image::ImageFormat written;
    bool alpha_kept;
  } const cases[] = {
      {std::nullopt, tvl_image::ImageFormat::Png, true},  {"png", tvl_image::ImageFormat::Png, true},
      {"jpg", tvl_image::ImageFormat::Jpeg, false},       {"jpeg", tvl_image::ImageFormat::Jpeg, false},
      {"JPG", tvl_image::ImageFormat::Png, true},         {"webp", tvl_image::ImageFormat::WebP, true},
      {"WEBP", tvl_image::ImageFormat::Png, true},        {"gif", tvl_image::ImageFormat::Png, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format.value_or("(none)"));
    ASSERT_TRUE(save_screenshot(f.env, src.string(), dest.string(), c.format).has_value());
    const auto bytes = slurp(dest);
    EXPECT_EQ(tvl_image::detect_format(bytes), c.written);
    const auto out = loaded(bytes, c.written);
    EXPECT_EQ(out.has_alpha(), c.alpha_kept);
    // The transparent half shows the red it stores, also in JPEG.
    EXPECT_GT(out.data[0], 200);
  }
  // In place: the source is read whole before it is replaced.
  ASSERT_TRUE(save_screenshot(f.env, src.string(), src.string(), "webp").has_value());
  EXPECT_EQ(tvl_image::detect_format(slurp(src)), tvl_image::ImageFormat::WebP);
  EXPECT_EQ(::access(src.c_str(), R_OK), 0);

  // 16 bits stay 16 bits in PNG.
  Picture wide{.width = 1, .height = 1, .channels = 3, .samples = Samples::U16, .data = {1, 2, 3, 4, 5, 6}};
  const auto wide_src = f.png("wide.png", wide);
  ASSERT_TRUE(save_screenshot(f.env, wide_src.string(), (f.home / "wide2.png").string(), "png").has_value());
  EXPECT_EQ(loaded(slurp(f.home / "wide2.png"), tvl_image::ImageFormat::Png), wide);

  // An EXR converts to JPEG, never to PNG.
  const auto exr = f.home / "light.exr";
  {
    Imf::Rgba pixels[4] = {{2.0f, 0.5f, 0.0f, 1.0f}, {0.0f, 0.5f, 1.0f, 1.0f}, {1, 1, 1, 1}, {0, 0, 0, 1}};
    Imf::RgbaOutputFile out(exr.c_str(), 2, 2, Imf::WRITE_RGBA);
    out.setFrameBuffer(pixels, 1, 2);
    out.writePixels(2);
  }
  EXPECT_TRUE(save_screenshot(f.env, exr.string(), (f.home / "light.jpg").string(), "jpg").has_value());
  const auto to_png = save_screenshot(f.env, exr.string(), (f.home / "light.png").string(), "png");
  ASSERT_FALSE(to_png.has_value());
  EXPECT_TRUE(to_png.error().starts_with("Failed to save image: ")) << to_png.error();
  EXPECT_FALSE(fs::exists(f.home / "light.png"));
  EXPECT_TRUE(read_image_thumbnail(f.env, exr.string(), 64).has_value());
  EXPECT_TRUE(read_image_thumbnail_png(f.env, exr.string(), 64).error().starts_with("PNG encode failed: "));

  // A PNG under a JPEG name, an LZ4 capture, a name without extension.
  std::filesystem::copy_file(src, f.home / "png.jpg");
  std::filesystem::copy_file(src, f.home / "noext");
  for (const char* name : {"png.jpg", "noext", "c.lz4", "missing.png"}) {
    const auto failed = save_screenshot(f.env, (f.home / name).string(), (f.home / "x.png").string(), std::nullopt);
    ASSERT_FALSE(failed.has_value()) << name;
    EXPECT_TRUE(failed.error().starts_with("Failed to open image: ")) << failed.error();
  }
}

TEST(ReadImage, ThumbnailSizesAlphaAndTheirCap) {
  Fixture f;
  const auto wide = f.png("wide.png", half_clear(1920, 1080));
  const auto small = f.png("small.png", half_clear(100, 50));
  const auto thin = f.png("thin.png", half_clear(1, 100));
  struct Case {
    fs::path path;
    std::uint32_t max;
    std::uint32_t width, height;
  } const cases[] = {
      {wide, 256, 256, 144}, {small, 400, 400, 200}, {small, 0, 1, 1},
      // A caller asking for 100,000 gets the 8,192 edge: 1 × 100 would
      // have been 1,000 × 100,000 (400 MB).
      {thin, 100'000, 82, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    const auto png = read_image_thumbnail_png(f.env, c.path.string(), c.max);
    ASSERT_TRUE(png.has_value()) << png.error();
    const auto thumb = from_data_url(*png, "data:image/png;base64,", tvl_image::ImageFormat::Png);
    EXPECT_EQ(thumb.width, c.width);
    EXPECT_EQ(thumb.height, c.height);
    EXPECT_TRUE(thumb.has_alpha());
  }
  const auto jpeg = read_image_thumbnail(f.env, wide.string(), 256);
  ASSERT_TRUE(jpeg.has_value());
  const auto thumb = from_data_url(*jpeg, "data:image/jpeg;base64,", tvl_image::ImageFormat::Jpeg);
  EXPECT_EQ(thumb.width, 256u);
  EXPECT_FALSE(thumb.has_alpha());

  struct Format {
    std::optional<std::string> format;
    const char* extension;
  } const formats[] = {{"png", ".png"}, {"PNG", ".jpg"}, {"jpeg", ".jpg"}, {std::nullopt, ".jpg"}};
  for (const auto& c : formats) {
    const auto file = convert_image_to_thumbnail_file(f.env, small.string(), 40, c.format);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(fs::path(*file).filename(), std::string("thumb_1700000000123") + c.extension);
    EXPECT_EQ(fs::path(*file).parent_path(), f.temp);
  }
  const auto copy = convert_image_to_png_file(f.env, small.string());
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(loaded(slurp(*copy), tvl_image::ImageFormat::Png).channels, 4);
}

// An LZ4 capture file whose block decompresses to `pixels` bytes, its
// header saying `w` × `h`.
void lz4_file(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t pixels) {
  std::string raw(pixels, '\x7f');
  std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(pixels))), '\0');
  const int n = LZ4_compress_default(raw.data(), block.data(), static_cast<int>(pixels), static_cast<int>(block.size()));
  std::string bytes(12, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(w >> (8 * i));
    bytes[static_cast<std::size_t>(4 + i)] = static_cast<char>(h >> (8 * i));
    bytes[static_cast<std::size_t>(8 + i)] = static_cast<char>(pixels >> (8 * i));
  }
  spit(path, bytes + block.substr(0, static_cast<std::size_t>(n)));
}

TEST(ReadImage, TheLz4RouteByNameAndItsHeaderChecks) {
  Fixture f;
  lz4_file(f.home / "a.LZ4", 100, 100, 40'004);
  lz4_file(f.home / "short.lz4", 100, 100, 39'999);
  lz4_file(f.home / "a.lz4.png", 100, 100, 40'000);
  // A header asking for 65,535 × 65,535 pixels from a few bytes.
  lz4_file(f.home / "huge.lz4", 65'535, 65'535, 16);
  spit(f.home / "tiny.lz4", "1234567");
  const auto whole = read_image_as_png_base64(f.env, (f.home / "a.LZ4").string());
  ASSERT_TRUE(whole.has_value()) << whole.error();
  const auto picture = from_data_url(*whole, "data:image/png;base64,", tvl_image::ImageFormat::Png);
  EXPECT_EQ(picture.width, 100u);
  EXPECT_EQ(picture.height, 100u);
  EXPECT_EQ(picture.channels, 4);
  EXPECT_TRUE(convert_image_to_png_file(f.env, (f.home / "a.LZ4").string()).has_value());
  EXPECT_EQ(read_image_thumbnail_png(f.env, (f.home / "short.lz4").string(), 10).error(),
            "Failed to create image from LZ4 data");
  EXPECT_EQ(read_image_thumbnail(f.env, (f.home / "huge.lz4").string(), 10).error(),
            "Failed to create image from LZ4 data");
  EXPECT_TRUE(read_image_thumbnail(f.env, (f.home / "tiny.lz4").string(), 10).error().starts_with("Failed to read file: "));
  EXPECT_TRUE(read_image_thumbnail(f.env, (f.home / "a.lz4.png").string(), 10).error().starts_with("Failed to open image: "));
  // What the capture writer writes, read back pixel for pixel.
  std::vector<std::uint8_t> pixels(3 * 2 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 9);
  ASSERT_TRUE(basic::write_background_lz4(3, 2, pixels, f.home / "cap.lz4").has_value());
  EXPECT_EQ(load_image(f.env, (f.home / "cap.lz4").string())->data, pixels);
}

TEST(Confine, PathsOutsideTheUsersFoldersAreRefused) {
  Fixture f;
  spit(f.outside / "secret.png", *tvl_image::encode_png(half_clear(2, 2)));
  fs::create_symlink(f.outside / "secret.png", f.home / "link.png");
  fs::create_symlink(f.outside, f.home / "linked_dir");
  const auto src = f.png("mine.png", half_clear(4, 4));
  const std::string up = (f.home / ".." / "elsewhere" / "secret.png").string();
  struct Case {
    std::string path;
    bool read;
    bool write;
  } const cases[] = {
      {src.string(), true, true},
      {(f.temp / "t.png").string(), false, true},  // missing, so no read
      {(f.home / "sub" / "new" / "n.png").string(), false, true},
      {up, false, false},
      {(f.home / "link.png").string(), false, false},
      {(f.home / "linked_dir" / "w.png").string(), false, false},
      {"/etc/passwd", false, false},
      {"relative/a.png", false, false},
      {"", false, false},
      {f.home.string(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto read = confine(c.path, f.env.places, Use::Read);
    EXPECT_EQ(read.has_value() && fs::exists(*read), c.read);
    EXPECT_EQ(confine(c.path, f.env.places, Use::Write).has_value(), c.write);
  }
  // Each command refuses with its own words, and writes nothing outside.
  const auto thumb = read_image_thumbnail(f.env, up, 10);
  ASSERT_FALSE(thumb.has_value());
  EXPECT_TRUE(thumb.error().starts_with("Failed to open image: ")) << thumb.error();
  EXPECT_NE(thumb.error().find("outside"), std::string::npos);
  EXPECT_TRUE(copy_image_to_clipboard(f.env, "/etc/passwd", nullptr).error().starts_with("Failed to load image: "));
  EXPECT_TRUE(save_screenshot(f.env, src.string(), (f.outside / "x.png").string(), std::nullopt)
                  .error()
                  .starts_with("Failed to save image: "));
  EXPECT_TRUE(save_screenshot_base64(f.env, base64("x"), (f.home / "linked_dir" / "w.png").string())
                  .error()
                  .starts_with("Failed to create file: "));
  EXPECT_TRUE(copy_file_to_path(f.env, "/etc/passwd", (f.home / "p").string()).error().starts_with("Failed to copy file: "));
  EXPECT_FALSE(fs::exists(f.outside / "x.png"));
  EXPECT_FALSE(fs::exists(f.outside / "w.png"));
  EXPECT_FALSE(fs::exists(f.home / "p"));
}

TEST(CopyFile, ReplacesWholeAndNeverOntoItself) {
  Fixture f;
  spit(f.home / "a.png", "first");
  ::chmod((f.home / "a.png").c_str(), 0640);
  spit(f.home / "b.png", "an older, longer content");
  ASSERT_TRUE(copy_file_to_path(f.env, (f.home / "a.png").string(), (f.home / "b.png").string()).has_value());
  EXPECT_EQ(slurp(f.home / "b.png"), "first");
  struct stat st {};
  ::stat((f.home / "b.png").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Itself, by the same name, through "..", or through a link.
  fs::create_directories(f.home / "d");
  fs::create_symlink(f.home / "a.png", f.home / "alias.png");
  for (const auto& same : {f.home / "a.png", f.home / "d" / ".." / "a.png", f.home / "alias.png"}) {
    const auto copied = copy_file_to_path(f.env, (f.home / "a.png").string(), same.string());
    ASSERT_FALSE(copied.has_value()) << same;
    EXPECT_EQ(copied.error(), "Failed to copy file: the destination is the source file");
    EXPECT_EQ(slurp(f.home / "a.png"), "first");
  }
  // No parent folder is made; nothing is left behind by a failed copy.
  EXPECT_TRUE(copy_file_to_path(f.env, (f.home / "a.png").string(), (f.home / "none" / "c.png").string())
                  .error()
                  .starts_with("Failed to copy file: "));
  EXPECT_FALSE(fs::exists(f.home / "none"));
  for (const auto& entry : fs::directory_iterator(f.home)) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

TEST(DownloadDir, TheXdgDownloadFolderElseDownloadsInTheHome) {
  tvl_testing::TempDir dir;
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  EXPECT_EQ(get_download_dir(), (dir.path() / "Downloads").string()) << "no user-dirs.dirs";
  fs::create_directories(dir.path() / "config");
  spit(dir.path() / "config" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
                                                 "XDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n");
  EXPECT_EQ(get_download_dir(), (dir.path() / "Fetched files").string());
  spit(dir.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(get_download_dir(), "/srv/dl");
}

}  // namespace
}  // namespace tavrel_lib::capture::save
