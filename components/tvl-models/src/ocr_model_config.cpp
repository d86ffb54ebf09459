#include "tvl_models/ocr_model_config.h"

#include <array>
#include <string_view>

#include "settings_indexed_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr std::array<std::string_view, 2> kModelVersionNames = {"server", "mobile"};
constexpr std::array<std::string_view, 2> kDeviceNames = {"cpu", "gpu"};

using OcrModel = OcrModelConfig;

constexpr auto kOcrModelSchema = json::schema<OcrModel>(
    "OcrModelConfig",
    json::defaulted("modelsDir", &OcrModel::models_dir, &default_models_dir),
    json::defaulted("autoDownload", &OcrModel::auto_download, [] { return true; }),
    json::defaulted("paddleModelVersion", &OcrModel::paddle_model_version,
                    [] { return PaddleModelVersion::kServer; }),
    json::defaulted("paddleDevice", &OcrModel::paddle_device, [] { return PaddleDevice::kCpu; }),
    json::defaulted("paddleGpuDeviceId", &OcrModel::paddle_gpu_device_id));

}  // namespace

std::string default_models_dir() { return "models"; }

json::Result<void> read_json(json::Reader& r, OcrModelConfig& out) {
  return settings_detail::IndexedRecord<kOcrModelSchema>::read(r, out);
}

void write_json(json::Writer& w, const OcrModelConfig& value) {
  json::write_record(w, value, kOcrModelSchema);
}
std::string describe_json(json::TypeScript& ts, const OcrModelConfig*) {
  return json::describe_record(ts, kOcrModelSchema);
}

json::Result<void> read_json(json::Reader& r, PaddleModelVersion& out) {
  return json::read_enum(r, out, kModelVersionNames);
}

void write_json(json::Writer& w, PaddleModelVersion value) {
  json::write_enum(w, value, kModelVersionNames);
}
std::string describe_json(json::TypeScript&, const PaddleModelVersion*) {
  return json::describe_enum(kModelVersionNames);
}

json::Result<void> read_json(json::Reader& r, PaddleDevice& out) {
  return json::read_enum(r, out, kDeviceNames);
}

void write_json(json::Writer& w, PaddleDevice value) { json::write_enum(w, value, kDeviceNames); }
std::string describe_json(json::TypeScript&, const PaddleDevice*) {
  return json::describe_enum(kDeviceNames);
}

}  // namespace tvl_models
