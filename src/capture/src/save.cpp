#include "tavrel_lib/capture/save.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <lz4.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "app_paths_core/paths.h"
#include "orvane_utils/base64_strict.h"
#include "orvane_utils/log.h"
#include "pasteboard/pasteboard.h"
#include "tavrel_lib/capture/background_files.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::capture::save {
namespace {

namespace fs = std::filesystem;
using tvl_image::Picture;

constexpr std::string_view kTarget = "tavrel_lib::capture::save";

std::unexpected<std::string> fail(std::string_view prefix, std::string_view reason) {
  return std::unexpected(fmt::format("{}{}", prefix, reason));
}

std::string path_text(const fs::path& path) {
  // Bytes that are not UTF-8 shown as U+FFFD.
  const std::string& raw = path.native();
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = n != 0 && i + n <= raw.size();
    for (std::size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    if (!valid) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(raw, i, n);
    i += n;
  }
  return out;
}

std::uint64_t millis(const Environment& env) {
  const auto since = env.now().time_since_epoch();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
}

bool inside(const fs::path& path, const fs::path& root) {
  if (root.empty()) return false;
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/') {
    return fs::path(pw->pw_dir);
  }
  return std::nullopt;
}

fs::path canonical_or_empty(const std::optional<fs::path>& path) {
  if (!path || path->empty()) return {};
  std::error_code ec;
  auto out = fs::weakly_canonical(*path, ec);
  return ec ? fs::path() : out;
}

std::expected<std::string, std::string> read_whole(const fs::path& path, std::uint64_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > limit) return std::unexpected(std::string("the file is too large"));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uint64_t>(in.gcount()) != size) return std::unexpected(std::string("the file changed while read"));
  return bytes;
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

constexpr std::string_view kLz4Refused = "Failed to create image from LZ4 data";

// The capture's LZ4 form: the header's sizes are checked before the
// pixels are set aside, and only width × height × 4 bytes are ever
// decompressed, whatever the block's own prefix claims.
std::expected<Picture, std::string> read_lz4(const fs::path& path) {
  // The largest block LZ4 can make of the largest picture read.
  const auto read = read_whole(path, 12 + LZ4_COMPRESSBOUND(tvl_image::kMaxDecodeBytes));
  if (!read) return fail("Failed to read file: ", read.error());
  const std::string& bytes = *read;
  if (bytes.size() < 8) return fail("Failed to read file: ", "the file is shorter than its 8-byte header");
  const std::uint64_t width = le32(bytes, 0);
  const std::uint64_t height = le32(bytes, 4);
  if (bytes.size() < 12) return fail("LZ4 decode failed: ", "no block after the header");
  const std::uint64_t prefix = le32(bytes, 8);
  const std::uint64_t need = width * height * 4;
  if (width == 0 || height == 0 || width * height > tvl_image::kMaxPixels || need > tvl_image::kMaxDecodeBytes) {
    return std::unexpected(std::string(kLz4Refused));
  }
  if (bytes.size() - 12 > INT32_MAX) return fail("LZ4 decode failed: ", "the block is too large");
  const char* block = bytes.data() + 12;
  const int block_size = static_cast<int>(bytes.size() - 12);
  Picture picture{.width = static_cast<std::uint32_t>(width), .height = static_cast<std::uint32_t>(height),
                  .channels = 4, .samples = tvl_image::Samples::U8};
  int produced = 0;
  if (prefix < need) {
    picture.data.resize(prefix);
    produced = LZ4_decompress_safe(block, reinterpret_cast<char*>(picture.data.data()), block_size,
                                   static_cast<int>(prefix));
  } else {
    picture.data.resize(need);
    produced = LZ4_decompress_safe_partial(block, reinterpret_cast<char*>(picture.data.data()), block_size,
                                           static_cast<int>(need), static_cast<int>(need));
  }
  if (produced < 0) return fail("LZ4 decode failed: ", "the block is damaged");
  if (static_cast<std::uint64_t>(produced) < need) return std::unexpected(std::string(kLz4Refused));
  return picture;
}

std::expected<Picture, std::string> read_codec(const fs::path& path, std::string_view prefix) {
  const auto format = tvl_image::format_from_extension(path);
  if (!format) return fail(prefix, "the file name names no image format");
  const auto bytes = read_whole(path, tvl_image::kMaxDecodeBytes);
  if (!bytes) return fail(prefix, bytes.error());
  auto picture = tvl_image::load(*bytes, *format);
  if (!picture) return fail(prefix, picture.error());
  return picture;
}

std::expected<Picture, std::string> thumbnail_of(const Environment& env, std::string_view path,
                                                 std::uint32_t max_size) {
  auto picture = load_image(env, path);
  if (!picture) return picture;
  const auto size = tvl_image::fit_within(picture->width, picture->height, std::min(max_size, kMaxThumbnailEdge));
  return tvl_image::resize(*picture, size.width, size.height);
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  std::string out = fmt::format("data:{};base64,", mime);
  const std::size_t head = out.size();
  out.resize(head + sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data() + head, out.size() - head, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A loaded picture as a PNG or JPEG data URL.
std::expected<std::string, std::string> as_data_url(const std::expected<Picture, std::string>& picture, bool png) {
  if (!picture) return std::unexpected(picture.error());
  const auto encoded = png ? tvl_image::encode_png(*picture) : tvl_image::encode_jpeg(*picture);
  if (!encoded) return fail(png ? "PNG encode failed: " : "JPEG encode failed: ", encoded.error());
  return data_url(png ? "image/png" : "image/jpeg", *encoded);
}

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  auto bytes = orvane_utils::decode_base64_strict(text);
  if (!bytes) return fail("Base64 decode failed: ", bytes.error());
  return bytes;
}

// Unicode white space at the ends, as UTF-8.
std::string_view trim_white(std::string_view text) {
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (bool changed = true; changed;) {
    changed = false;
    while (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos) {
      text.remove_prefix(1), changed = true;
    }
    while (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.back()) != std::string_view::npos) {
      text.remove_suffix(1), changed = true;
    }
    for (const auto w : kWide) {
      if (text.starts_with(w)) text.remove_prefix(w.size()), changed = true;
      if (text.ends_with(w)) text.remove_suffix(w.size()), changed = true;
    }
  }
  return text;
}

std::expected<fs::path, std::string> temp_file(const Environment& env, std::string_view prefix,
                                               std::string_view extension) {
  const auto dir = env.temp_dir();
  if (!dir) return fail("Failed to create temp dir: ", dir.error());
  return *dir / fmt::format("{}{}.{}", prefix, millis(env), extension);
}

std::expected<pasteboard::Pasteboard*, std::string> open_clipboard(pasteboard::Pasteboard* board) {
  if (board == nullptr) return fail("Failed to open clipboard: ", "no clipboard is available");
  return board;
}

std::expected<void, std::string> put_image(pasteboard::Pasteboard& board, pasteboard::Image image) {
  pasteboard::Contents contents;
  contents.image = std::move(image);
  if (auto written = board.write(contents); !written) return fail("Failed to copy to clipboard: ", written.error().message);
  return {};
}

}  // namespace

Environment program_environment() {
  const app_paths_core::AppPathsConfig config;
  const auto data = app_paths_core::get_app_data_dir(config);
  Environment env;
  env.places.home = canonical_or_empty(home_folder());
  env.places.captures = canonical_or_empty(data ? std::optional(*data / config.captures_dir) : std::nullopt);
  env.places.temp = canonical_or_empty(app_paths_core::get_app_temp_dir(config));
  env.temp_dir = [config]() -> std::expected<fs::path, std::string> { return app_paths_core::ensure_app_temp_dir(config); };
  env.captures_dir = [config, data]() -> std::expected<fs::path, std::string> {
    if (!data) return std::unexpected(std::string("Failed to get app data dir: the data folder is unknown"));
    auto made = basic::ensure_captures_dir(*data / config.captures_dir);
    if (!made) return std::unexpected("Failed to create captures dir: " + made.error());
    return made;
  };
  return env;
}

std::expected<fs::path, std::string> confine(std::string_view path, const Places& places, Use use) {
  const fs::path asked(path);
  if (path.empty() || !asked.is_absolute()) return std::unexpected(fmt::format("{} is not an absolute path", path));
  std::error_code ec;
  auto resolved = fs::weakly_canonical(asked, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path, ec.message()));
  for (const fs::path* root : {&places.home, &places.captures, &places.temp}) {
    if (!inside(resolved, *root)) continue;
    if (use == Use::Write && fs::is_directory(resolved, ec)) {
      return std::unexpected(fmt::format("{} is a folder", path));
    }
    return resolved;
  }
  return std::unexpected(fmt::format("{} is outside the home, captures and temporary folders", path));
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  std::random_device random;
  const auto temp = path.parent_path() / fmt::format(".{}.{:08x}.part", path.filename().string(), random());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  int error = 0;
  for (std::string_view left = bytes; !left.empty() && error == 0;) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    else left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(error)));
  }
  return {};
}

std::expected<Picture, std::string> load_image(const Environment& env, std::string_view path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool lz4 = lower.ends_with(".lz4");
  const auto confined = confine(path, env.places, Use::Read);
  if (!confined) return fail(lz4 ? "Failed to read file: " : "Failed to open image: ", confined.error());
  return lz4 ? read_lz4(*confined) : read_codec(*confined, "Failed to open image: ");
}

namespace {

constexpr auto kCodeImageSchema = tvl_models::json::schema<CodeImage>(
    "CodeImage", tvl_models::json::required("path", &CodeImage::path),
    tvl_models::json::required("width", &CodeImage::width), tvl_models::json::required("height", &CodeImage::height));

}  // namespace

void write_json(tvl_models::json::Writer& w, const CodeImage& image) {
  tvl_models::json::write_record(w, image, kCodeImageSchema);
}

std::string describe_json(tvl_models::json::TypeScript& ts, const CodeImage*) {
  return tvl_models::json::describe_record(ts, kCodeImageSchema);
}

std::expected<CodeImage, std::string> save_code_image(const Environment& env, std::string_view base64,
                                                      std::uint32_t width, std::uint32_t height) {
  const auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(bytes.error());
  const auto path = temp_file(env, "code_image_", "png");
  if (!path) return std::unexpected(path.error());
  if (auto written = replace_file(*path, *bytes); !written) return fail("Failed to write temp file: ", written.error());
  CodeImage image{path_text(*path), width, height};
  orvane_utils::log::info(kTarget, "[Capture] Code image saved to: {} ({}x{})", image.path, width, height);
  return image;
}

std::expected<std::string, std::string> save_temp_screenshot_base64(const Environment& env, std::string_view base64) {
  const auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(bytes.error());
  const auto path = temp_file(env, "screenshot_", "png");
  if (!path) return std::unexpected(path.error());
  if (auto written = replace_file(*path, *bytes); !written) return fail("Failed to write temp file: ", written.error());
  auto text = path_text(*path);
  orvane_utils::log::info(kTarget, "[Capture] Temp screenshot saved to: {}", text);
  return text;
}

std::expected<std::string, std::string> write_temp_image_from_base64(const Environment& env,
                                                                     std::string_view base64) {
  const auto bytes = decode_base64(trim_white(base64));
  if (!bytes) return std::unexpected(bytes.error());
  const auto dir = env.captures_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto path = *dir / fmt::format("watermark_temp_{}.png", millis(env));
  if (auto written = replace_file(path, *bytes); !written) return fail("Write temp image: ", written.error());
  return path_text(path);
}

std::expected<void, std::string> save_screenshot_base64(const Environment& env, std::string_view base64,
                                                        std::string_view dest_path) {
  const auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(bytes.error());
  const auto dest = confine(dest_path, env.places, Use::Write);
  if (!dest) return fail("Failed to create file: ", dest.error());
  std::error_code ec;
  if (!fs::exists(dest->parent_path(), ec)) {
    fs::create_directories(dest->parent_path(), ec);
    if (ec) return fail("Failed to create directory: ", ec.message());
  }
  if (auto written = replace_file(*dest, *bytes); !written) return fail("Failed to write file: ", written.error());
  orvane_utils::log::info(kTarget, "[Capture] Screenshot (base64) saved to: {}", dest_path);
  return {};
}

std::expected<void, std::string> save_screenshot(const Environment& env, std::string_view src_path,
                                                 std::string_view dest_path,
                                                 const std::optional<std::string>& format) {
  const auto src = confine(src_path, env.places, Use::Read);
  if (!src) return fail("Failed to open image: ", src.error());
  // The source is read whole first, so it may be the destination.
  const auto picture = read_codec(*src, "Failed to open image: ");
  if (!picture) return std::unexpected(picture.error());
  const auto dest = confine(dest_path, env.places, Use::Write);
  if (!dest) return fail("Failed to save image: ", dest.error());
  // Told by `format` alone, exactly as written; anything else is PNG.
  const auto encoded = format == "jpg" || format == "jpeg" ? tvl_image::encode_jpeg(*picture)
                       : format == "webp"                  ? tvl_image::encode_webp_lossless(*picture)
                                                           : tvl_image::encode_png(*picture);
  if (!encoded) return fail("Failed to save image: ", encoded.error());
  if (auto written = replace_file(*dest, *encoded); !written) return fail("Failed to save image: ", written.error());
  orvane_utils::log::info(kTarget, "[Capture] Screenshot saved to: {}", dest_path);
  return {};
}

std::expected<void, std::string> copy_file_to_path(const Environment& env, std::string_view src_path,
                                                   std::string_view dest_path) {
  constexpr std::string_view kFailed = "Failed to copy file: ";
  const auto src = confine(src_path, env.places, Use::Read);
  if (!src) return fail(kFailed, src.error());
  const auto dest = confine(dest_path, env.places, Use::Write);
  if (!dest) return fail(kFailed, dest.error());
  std::error_code ec;
  if (*src == *dest || fs::equivalent(*src, *dest, ec)) return fail(kFailed, "the destination is the source file");
  const auto status = fs::status(*src, ec);
  if (ec) return fail(kFailed, ec.message());
  if (!fs::is_regular_file(status)) return fail(kFailed, "the source is not a file");
  std::random_device random;
  const auto temp = dest->parent_path() / fmt::format(".{}.{:08x}.part", dest->filename().string(), random());
  fs::copy_file(*src, temp, fs::copy_options::none, ec);
  if (!ec) fs::rename(temp, *dest, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(kFailed, ec.message());
  }
  orvane_utils::log::info(kTarget, "[Capture] File copied to: {}", dest_path);
  return {};
}

std::expected<std::string, std::string> read_image_thumbnail(const Environment& env, std::string_view path,
                                                             std::uint32_t max_size) {
  return as_data_url(thumbnail_of(env, path, max_size), false);
}

std::expected<std::string, std::string> read_image_as_png_base64(const Environment& env, std::string_view path) {
  return as_data_url(load_image(env, path), true);
}

std::expected<std::string, std::string> read_image_thumbnail_png(const Environment& env, std::string_view path,
                                                                 std::uint32_t max_size) {
  return as_data_url(thumbnail_of(env, path, max_size), true);
}

std::expected<std::string, std::string> convert_image_to_png_file(const Environment& env, std::string_view path) {
  const auto picture = load_image(env, path);
  if (!picture) return std::unexpected(picture.error());
  const auto file = temp_file(env, "img_", "png");
  if (!file) return std::unexpected(file.error());
  const auto png = tvl_image::encode_png(*picture);
  if (!png) return fail("Failed to save PNG: ", png.error());
  if (auto written = replace_file(*file, *png); !written) return fail("Failed to save PNG: ", written.error());
  auto text = path_text(*file);
  orvane_utils::log::info(kTarget, "[Capture] Image converted to PNG temp file: {}", text);
  return text;
}

std::expected<std::string, std::string> convert_image_to_thumbnail_file(const Environment& env, std::string_view path,
                                                                        std::uint32_t max_size,
                                                                        const std::optional<std::string>& format) {
  const auto thumb = thumbnail_of(env, path, max_size);
  if (!thumb) return std::unexpected(thumb.error());
  const bool png = format == "png";
  const auto file = temp_file(env, "thumb_", png ? "png" : "jpg");
  if (!file) return std::unexpected(file.error());
  const auto encoded = png ? tvl_image::encode_png(*thumb) : tvl_image::encode_jpeg(*thumb);
  if (!encoded) return fail("Failed to save thumbnail: ", encoded.error());
  if (auto written = replace_file(*file, *encoded); !written) return fail("Failed to save thumbnail: ", written.error());
  auto text = path_text(*file);
  orvane_utils::log::info(kTarget, "[Capture] Thumbnail saved to temp file: {} ({}x{})", text, thumb->width,
                          thumb->height);
  return text;
}

std::expected<void, std::string> copy_image_to_clipboard(const Environment& env, std::string_view path,
                                                         pasteboard::Pasteboard* board) {
  const auto src = confine(path, env.places, Use::Read);
  if (!src) return fail("Failed to load image: ", src.error());
  const auto picture = read_codec(*src, "Failed to load image: ");
  if (!picture) return std::unexpected(picture.error());
  const auto opened = open_clipboard(board);
  if (!opened) return std::unexpected(opened.error());
  if (auto put = put_image(**opened, tvl_image::to_rgba8(*picture)); !put) return put;
  orvane_utils::log::info(kTarget, "[Capture] Image copied to clipboard from {} ({}x{})", path, picture->width,
                          picture->height);
  return {};
}

std::expected<void, std::string> copy_screenshot_to_clipboard(std::string_view base64, pasteboard::Pasteboard* board) {
  const auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(bytes.error());
  const auto format = tvl_image::detect_format(*bytes);
  if (!format) return fail("Failed to decode image: ", "the image format could not be determined");
  const auto picture = tvl_image::load(*bytes, *format);
  if (!picture) return fail("Failed to decode image: ", picture.error());
  const auto opened = open_clipboard(board);
  if (!opened) return std::unexpected(opened.error());
  if (auto put = put_image(**opened, tvl_image::to_rgba8(*picture)); !put) return put;
  orvane_utils::log::info(kTarget, "[Capture] Screenshot copied to clipboard ({}x{})", picture->width,
                          picture->height);
  return {};
}

std::expected<void, std::string> set_clipboard_text(std::string_view text, pasteboard::Pasteboard* board) {
  const auto opened = open_clipboard(board);
  if (!opened) return std::unexpected(opened.error());
  pasteboard::Contents contents;
  contents.text = std::string(text);
  if (auto written = (*opened)->write(contents); !written) {
    return fail("Failed to set clipboard text: ", written.error().message);
  }
  return {};
}

std::optional<std::string> get_download_dir() {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path dirs = (config != nullptr && *config == '/' ? fs::path(config) : *home / ".config") / "user-dirs.dirs";
  std::ifstream in(dirs);
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
    if (!line.starts_with(kKey) || !line.ends_with('"')) continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME")) value = home->string() + value.substr(5);
    if (value.starts_with('/')) return path_text(fs::path(value).lexically_normal());
  }
  return path_text(*home / "Downloads");
}

}  // namespace tavrel_lib::capture::save
