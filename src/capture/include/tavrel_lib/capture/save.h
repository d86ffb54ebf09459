#pragma once

// The image files behind the screenshot editor, the pin windows, the AI
// chat and the image hosts: base64 written to files, images re-encoded,
// read as thumbnails and data URLs, converted, copied and put on the
// clipboard. Every path a page sends is confined first: made canonical
// (links followed) and refused unless it lies in the user's home, the
// captures folder or the program's per-user temporary folder. Files are
// replaced through a temporary name and a rename, so a failed write never
// leaves half a file where a whole one was. Safe from any thread; nothing
// is kept between calls.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_image/picture.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"

namespace pasteboard {
class Pasteboard;
}

namespace tavrel_lib::capture::save {

// The largest thumbnail edge a caller gets: a larger `maxSize` or `size`
// is taken as this (a 100 × 50 image with 100,000 would need 20 GB).
inline constexpr std::uint32_t kMaxThumbnailEdge = 8192;

// The folders paths from pages must lie in, each canonical (the captures
// folder may be empty before the data folder is known).
struct Places {
  std::filesystem::path home;
  std::filesystem::path captures;
  std::filesystem::path temp;
};

// Where the commands read and write, and the clock of their file names.
struct Environment {
  Places places;
  // The program's temporary folder and the captures folder, made when
  // missing; their errors are the commands' texts.
  std::function<std::expected<std::filesystem::path, std::string>()> temp_dir;
  std::function<std::expected<std::filesystem::path, std::string>()> captures_dir;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

// The program's own: the home folder, its captures folder and its
// temporary folder.
Environment program_environment();

enum class Use { Read, Write };

// `path` made absolute and canonical, when it lies inside one of the
// places. For a write the file need not exist, nor its parent folders;
// what exists of them is resolved, links included. Error: why not.
std::expected<std::filesystem::path, std::string> confine(std::string_view path, const Places& places, Use use);

// Writes `bytes` to `path` through a temporary file beside it, renamed
// over it, with `mode`. Error: the system's text.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                              unsigned mode = 0600);

// An image by its path: the LZ4 form of the captures when the name ends
// in ".lz4" (any case), else the codec, the format told by the extension.
// Errors: "Failed to read file: ", "LZ4 decode failed: ", "Failed to
// create image from LZ4 data", "Failed to open image: " + reason.
std::expected<tvl_image::Picture, std::string> load_image(const Environment& env, std::string_view path);

// The code image written: {"path":…,"width":…,"height":…}.
struct CodeImage {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
void write_json(tvl_models::json::Writer& w, const CodeImage& image);
std::string describe_json(tvl_models::json::TypeScript& ts, const CodeImage*);

std::expected<CodeImage, std::string> save_code_image(const Environment& env, std::string_view base64,
                                                      std::uint32_t width, std::uint32_t height);
std::expected<std::string, std::string> save_temp_screenshot_base64(const Environment& env, std::string_view base64);
std::expected<std::string, std::string> write_temp_image_from_base64(const Environment& env, std::string_view base64);
std::expected<void, std::string> save_screenshot_base64(const Environment& env, std::string_view base64,
                                                        std::string_view dest_path);
std::expected<void, std::string> save_screenshot(const Environment& env, std::string_view src_path,
                                                 std::string_view dest_path, const std::optional<std::string>& format);
// Refuses a destination that is the source itself (a copy onto itself
// would empty it).
std::expected<void, std::string> copy_file_to_path(const Environment& env, std::string_view src_path,
                                                   std::string_view dest_path);

std::expected<std::string, std::string> read_image_thumbnail(const Environment& env, std::string_view path,
                                                             std::uint32_t max_size);
std::expected<std::string, std::string> read_image_as_png_base64(const Environment& env, std::string_view path);
std::expected<std::string, std::string> read_image_thumbnail_png(const Environment& env, std::string_view path,
                                                                 std::uint32_t max_size);
std::expected<std::string, std::string> convert_image_to_png_file(const Environment& env, std::string_view path);
std::expected<std::string, std::string> convert_image_to_thumbnail_file(const Environment& env, std::string_view path,
                                                                        std::uint32_t max_size,
                                                                        const std::optional<std::string>& format);

// The clipboard's content changes only when the new one is written
// whole; a failure before or in the write leaves what was there.
std::expected<void, std::string> copy_image_to_clipboard(const Environment& env, std::string_view path,
                                                         pasteboard::Pasteboard* board);
std::expected<void, std::string> copy_screenshot_to_clipboard(std::string_view base64, pasteboard::Pasteboard* board);
std::expected<void, std::string> set_clipboard_text(std::string_view text, pasteboard::Pasteboard* board);

// The XDG download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs), else the
// home folder's "Downloads"; none without a home folder.
std::optional<std::string> get_download_dir();

}  // namespace tavrel_lib::capture::save
