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

using B = BackgroundConfig;
constexpr auto kBackgroundSchema = json::schema<B>(
    "BackgroundConfig",
    json::optional("presetId", &B::preset_id),
    json::optional("presetType", &B::preset_type),
    json::optional("presetValue", &B::preset_value),
    json::optional("customColor", &B::custom_color),
    json::optional("customGradient", &B::custom_gradient),
    json::optional("customImageUrl", &B::custom_image_url));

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
