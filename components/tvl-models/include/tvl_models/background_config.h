#pragma once

// A background preset for captures, as the front end hands it over to render
// a thumbnail of it (argument `config` of `get_background_thumbnail_path`).
// Only read; nothing here is stored.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/reader.h"

namespace tvl_models {

// The gradient of a custom background; every key required.
struct CustomGradient {
  bool enabled = false;  // "enabled": used instead of `customColor`
  std::string color1;    // "color1": start colour
  std::string color2;    // "color2": end colour
  double angle = 0;      // "angle": any JSON number

  bool operator==(const CustomGradient&) const = default;
};

// Every key optional (absent or null is none); an array form must hold all
// six positions ("struct BackgroundConfig with 6 elements").
struct BackgroundConfig {
  std::optional<std::string> preset_id;              // "presetId": "none" and "custom" fixed
  std::optional<std::string> preset_type;            // "presetType"
  std::optional<std::string> preset_value;           // "presetValue": CSS colour, gradient, "transparent"
  std::optional<std::string> custom_color;           // "customColor"
  std::optional<CustomGradient> custom_gradient;     // "customGradient"
  std::optional<std::string> custom_image_url;       // "customImageUrl"

  bool operator==(const BackgroundConfig&) const = default;

  static json::Result<BackgroundConfig> from_value(const nlohmann::json& value);
};

json::Result<void> read_json(json::Reader& r, CustomGradient& out);
json::Result<void> read_json(json::Reader& r, BackgroundConfig& out);

}  // namespace tvl_models
