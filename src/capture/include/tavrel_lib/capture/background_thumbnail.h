#pragma once

// Square previews of the capture background presets: a solid colour or a
// CSS linear gradient rendered once per description and size into the
// background thumbnail folder, named by the SHA-256 digest of the
// description's key text and the size. A file already there is answered
// without rendering; a new one is written under a temporary name and
// renamed, so a half-written picture is never taken for a finished one.
// Safe from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_image/picture.h"
#include "tvl_models/background_config.h"

namespace tavrel_lib::capture::background_thumbnail {

using Rgb = std::array<std::uint8_t, 3>;

struct GradientStop {
  double position = 0;
  Rgb color{};
  bool operator==(const GradientStop&) const = default;
};

struct Gradient {
  double angle = 0;
  std::vector<GradientStop> stops;
  bool operator==(const Gradient&) const = default;
};

// The compact JSON the cache key is the digest of: the six keys in field
// order, absent values null, a whole angle with ".0".
std::string key_text(const tvl_models::BackgroundConfig& config);
// 64 lowercase hexadecimal digits.
std::string cache_key(const tvl_models::BackgroundConfig& config);

// "#rrggbb" (either case) or "transparent" (white), white space trimmed.
// Errors: "Invalid color: ", "Unsupported color format: " + the text.
std::expected<Rgb, std::string> parse_color(std::string_view text);

// "linear-gradient(<n>deg, <colour> [<p>%], ...)" with two stops or more;
// none for anything else.
std::optional<Gradient> parse_linear_gradient(std::string_view text);
// What a preset falls back to when its gradient cannot be read.
Gradient default_gradient();

Rgb color_at(const std::vector<GradientStop>& stops, double t);
// An 8-bit RGB picture. Error: "Empty gradient stops".
std::expected<tvl_image::Picture, std::string> render_gradient(std::uint32_t width, std::uint32_t height,
                                                               const std::vector<GradientStop>& stops, double angle);

// The preset's picture at `size` × `size` (0 taken as 1, more than 8192
// as 8192).
std::expected<tvl_image::Picture, std::string> render(const tvl_models::BackgroundConfig& config, std::uint32_t size);

// The thumbnail's path: "<key>_<size>.png" in the folder `folder` gives
// (made when missing). Errors: the folder's, the colour parser's,
// "Failed to save thumbnail: " + reason.
std::expected<std::string, std::string> get_background_thumbnail_path(
    const tvl_models::BackgroundConfig& config, std::uint32_t size,
    const std::function<std::expected<std::filesystem::path, std::string>()>& folder);

// The program's folder: "background_thumbnails" in the data folder.
std::expected<std::filesystem::path, std::string> program_thumbnail_folder();

}  // namespace tavrel_lib::capture::background_thumbnail
