#include "tavrel_lib/capture/background_thumbnail.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "tavrel_lib/capture/save.h"

namespace tavrel_lib::capture::background_thumbnail {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::capture::background_thumbnail";
constexpr std::string_view kWhite = " \t\n\v\f\r";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

std::string json_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value).dump() : "null";
}

// The shortest text that reads back as `value`, whole numbers with ".0".
std::string number_text(double value) {
  if (!std::isfinite(value)) return "null";
  auto text = fmt::format("{}", value);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::optional<double> read_number(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

tvl_image::Picture solid(std::uint32_t size, Rgb color) {
  tvl_image::Picture picture{.width = size, .height = size, .channels = 3, .samples = tvl_image::Samples::U8};
  picture.data.assign(std::size_t{size} * size * 3, 0);
  for (std::size_t i = 0; i < picture.data.size(); i += 3) std::copy(color.begin(), color.end(), picture.data.begin() + static_cast<std::ptrdiff_t>(i));
  return picture;
}

std::expected<tvl_image::Picture, std::string> solid_of(std::uint32_t size, std::string_view text) {
  const auto color = parse_color(text);
  if (!color) return std::unexpected(color.error());
  return solid(size, *color);
}

}  // namespace

std::string key_text(const tvl_models::BackgroundConfig& c) {
  std::string gradient = "null";
  if (c.custom_gradient) {
    const auto& g = *c.custom_gradient;
    gradient = fmt::format(R"({{"enabled":{},"color1":{},"color2":{},"angle":{}}})", g.enabled ? "true" : "false",
                           nlohmann::json(g.color1).dump(), nlohmann::json(g.color2).dump(), number_text(g.angle));
  }
  return fmt::format(
      R"({{"presetId":{},"presetType":{},"presetValue":{},"customColor":{},"customGradient":{},"customImageUrl":{}}})",
      json_or_null(c.preset_id), json_or_null(c.preset_type), json_or_null(c.preset_value),
      json_or_null(c.custom_color), gradient, json_or_null(c.custom_image_url));
}

std::string cache_key(const tvl_models::BackgroundConfig& config) {
  const std::string text = key_text(config);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::expected<Rgb, std::string> parse_color(std::string_view text) {
  const std::string_view t = trim(text);
  if (t == "transparent") return Rgb{255, 255, 255};
  if (t.size() != 7 || t[0] != '#') return std::unexpected(fmt::format("Unsupported color format: {}", t));
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const char* begin = t.data() + 1 + i * 2;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(begin, begin + 2, value, 16);
    if (error != std::errc() || end != begin + 2) return std::unexpected(fmt::format("Invalid color: {}", t));
    out[i] = static_cast<std::uint8_t>(value);
  }
  return out;
}

std::optional<Gradient> parse_linear_gradient(std::string_view text) {
  constexpr std::string_view kOpen = "linear-gradient(";
  if (text.size() <= kOpen.size() || !text.starts_with(kOpen) || !text.ends_with(')')) return std::nullopt;
  const std::string_view inner = text.substr(kOpen.size(), text.size() - kOpen.size() - 1);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    const auto comma = inner.find(',', at);
    pieces.push_back(inner.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  const std::string_view first = trim(pieces.front());
  if (!first.ends_with("deg")) return std::nullopt;
  const auto angle = read_number(first.substr(0, first.size() - 3));
  if (!angle) return std::nullopt;
  std::vector<std::string_view> stops;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (const auto piece = trim(pieces[i]); !piece.empty()) stops.push_back(piece);
  }
  if (stops.size() < 2) return std::nullopt;
  Gradient out{.angle = *angle, .stops = {}};
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const std::string_view piece = stops[i];
    const auto blank = piece.find_first_of(kWhite);
    const auto color = parse_color(blank == std::string_view::npos ? piece : piece.substr(0, blank));
    if (!color) return std::nullopt;
    double position = static_cast<double>(i) / static_cast<double>(stops.size() - 1);
    if (blank != std::string_view::npos) {
      const std::string_view rest = trim(piece.substr(blank));
      if (!rest.ends_with('%')) return std::nullopt;
      const auto percent = read_number(rest.substr(0, rest.size() - 1));
      if (!percent) return std::nullopt;
      position = std::clamp(*percent / 100.0, 0.0, 1.0);
    }
    out.stops.push_back({position, *color});
  }
  return out;
}

Gradient default_gradient() { return {.angle = 135, .stops = {{0, {0x21, 0x93, 0xb0}}, {1, {0x6d, 0xd5, 0xed}}}}; }

Rgb color_at(const std::vector<GradientStop>& stops, double t) {
  if (t <= stops.front().position) return stops.front().color;
  if (t >= stops.back().position) return stops.back().color;
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    const auto& p = stops[i];
    const auto& q = stops[i + 1];
    if (p.position <= t && t <= q.position) {
      const double f = (t - p.position) / std::max(q.position - p.position, 2.220446049250313e-16);
      Rgb out{};
      for (std::size_t k = 0; k < 3; ++k) {
        out[k] = static_cast<std::uint8_t>(std::clamp(p.color[k] + (q.color[k] - p.color[k]) * f, 0.0, 255.0));
      }
      return out;
    }
  }
  return stops.back().color;
}

std::expected<tvl_image::Picture, std::string> render_gradient(std::uint32_t width, std::uint32_t height,
                                                               const std::vector<GradientStop>& stops, double angle) {
  if (stops.empty()) return std::unexpected(std::string("Empty gradient stops"));
  if (stops.size() == 1 && width == height) return solid(width, stops.front().color);
  tvl_image::Picture picture{.width = width, .height = height, .channels = 3, .samples = tvl_image::Samples::U8};
  picture.data.assign(std::size_t{width} * height * 3, 0);
  const double theta = (angle - 90) * std::numbers::pi / 180;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const double half_diagonal = std::sqrt(double(width) * width + double(height) * height) / 2;
  std::uint8_t* out = picture.data.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double d = c * (x - width / 2.0) + s * (y - height / 2.0);
      const double t = std::clamp((d / half_diagonal + 1) / 2, 0.0, 1.0);
      const Rgb color = stops.size() == 1 ? stops.front().color : color_at(stops, t);
      out = std::copy(color.begin(), color.end(), out);
    }
  }
  return picture;
}

std::expected<tvl_image::Picture, std::string> render(const tvl_models::BackgroundConfig& config, std::uint32_t size) {
  size = std::clamp<std::uint32_t>(size, 1, save::kMaxThumbnailEdge);
  constexpr std::string_view kDefault = "#667eea";
  if (!config.preset_id) return solid_of(size, config.custom_color.value_or(std::string(kDefault)));
  const std::string& id = *config.preset_id;
  if (id == "none") return solid(size, {255, 255, 255});
  if (id == "custom") {
    if (config.custom_gradient && config.custom_gradient->enabled) {
      const auto from = parse_color(config.custom_gradient->color1);
      if (!from) return std::unexpected(from.error());
      const auto to = parse_color(config.custom_gradient->color2);
      if (!to) return std::unexpected(to.error());
      return render_gradient(size, size, {{0, *from}, {1, *to}}, config.custom_gradient->angle);
    }
    return solid_of(size, config.custom_color.value_or(std::string(kDefault)));
  }
  if (!config.preset_value) return solid_of(size, kDefault);
  const std::string& value = *config.preset_value;
  if (value == "transparent") return solid(size, {255, 255, 255});
  if (value.find("gradient") == std::string::npos) return solid_of(size, value);
  auto gradient = parse_linear_gradient(value);
  if (gradient) {
    orvane_utils::log::info(kTarget, "[BackgroundThumbnail] Parsed gradient: angle={}, stops={}", gradient->angle,
                            gradient->stops.size());
  } else {
    orvane_utils::log::warn(kTarget, "[BackgroundThumbnail] Failed to parse gradient: {}, using default", value);
    gradient = default_gradient();
  }
  return render_gradient(size, size, gradient->stops, gradient->angle);
}

std::expected<std::string, std::string> get_background_thumbnail_path(
    const tvl_models::BackgroundConfig& config, std::uint32_t size,
    const std::function<std::expected<std::filesystem::path, std::string>()>& folder) {
  size = std::clamp<std::uint32_t>(size, 1, save::kMaxThumbnailEdge);
  const auto dir = folder();
  if (!dir) return std::unexpected(dir.error());
  const auto path = *dir / fmt::format("{}_{}.png", cache_key(config), size);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path.string();
  const auto picture = render(config, size);
  if (!picture) return std::unexpected(picture.error());
  orvane_utils::log::info(kTarget, "[BackgroundThumbnail] Saving thumbnail to: {}", nlohmann::json(path.string()).dump());
  const auto png = tvl_image::encode_png(*picture);
  if (!png) return std::unexpected("Failed to save thumbnail: " + png.error());
  if (auto written = save::replace_file(path, *png, 0644); !written) {
    return std::unexpected("Failed to save thumbnail: " + written.error());
  }
  orvane_utils::log::info(kTarget, "[BackgroundThumbnail] Thumbnail saved successfully, size: {}x{}", size, size);
  return path.string();
}

std::expected<std::filesystem::path, std::string> program_thumbnail_folder() {
  const auto data = app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{});
  if (!data) return std::unexpected(std::string("Failed to get app data dir"));
  const auto dir = *data / "background_thumbnails";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("Failed to create thumbnails dir: " + ec.message());
  return dir;
}

}  // namespace tavrel_lib::capture::background_thumbnail
