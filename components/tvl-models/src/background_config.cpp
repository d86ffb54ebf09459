#include "tvl_models/background_config.h"

#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kGradientSchema = json::schema<CustomGradient>(
    "CustomGradient",
    json::required("enabled", &CustomGradient::enabled),
    json::required("color1", &CustomGradient::color1),
    json::required("color2", &CustomGradient::color2),
    json::required("angle", &CustomGradient::angle));

using Background = BackgroundConfig;
constexpr auto kBackgroundSchema = json::schema<Background>(
    "BackgroundConfig",
    json::optional("presetId", &Background::preset_id),
    json::optional("presetType", &Background::preset_type),
    json::optional("presetValue", &Background::preset_value),
    json::optional("customColor", &Background::custom_color),
    json::optional("customGradient", &Background::custom_gradient),
    json::optional("customImageUrl", &Background::custom_image_url));

}  // namespace

json::Result<void> read_json(json::Reader& r, CustomGradient& out) {
  return json::read_record(r, out, kGradientSchema);
}

json::Result<void> read_json(json::Reader& r, BackgroundConfig& out) {
  return json::read_record(r, out, kBackgroundSchema);
}

json::Result<BackgroundConfig> BackgroundConfig::from_value(const nlohmann::json& value) {
  return json::read_tree<BackgroundConfig>(value);
}

}  // namespace tvl_models
