#pragma once

// The model settings of the ONNX-based text-recognition engine. A
// default-constructed `OcrModelConfig` is the default: "models", automatic
// download, the server models on the CPU, no GPU chosen.

#include <cstdint>
#include <optional>
#include <string>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// "server", "mobile".
enum class PaddleModelVersion { kServer, kMobile };
// "cpu", "gpu".
enum class PaddleDevice { kCpu, kGpu };

// "models": the folder of the downloaded recognition models.
std::string default_models_dir();

struct OcrModelConfig {
  std::string models_dir = default_models_dir();                      // "modelsDir"
  bool auto_download = true;                                          // "autoDownload"
  PaddleModelVersion paddle_model_version = PaddleModelVersion::kServer;  // "paddleModelVersion"
  PaddleDevice paddle_device = PaddleDevice::kCpu;                    // "paddleDevice"
  std::optional<std::int32_t> paddle_gpu_device_id;                   // "paddleGpuDeviceId"

  bool operator==(const OcrModelConfig&) const = default;
};

// Every key has its default when absent, so `{}` and `[]` read as the
// default; at most 5 values in the array form. The enumerations take their
// exact strings only.
json::Result<void> read_json(json::Reader& r, OcrModelConfig& out);
void write_json(json::Writer& w, const OcrModelConfig& value);
std::string describe_json(json::TypeScript& ts, const OcrModelConfig*);
json::Result<void> read_json(json::Reader& r, PaddleModelVersion& out);
void write_json(json::Writer& w, PaddleModelVersion value);
std::string describe_json(json::TypeScript& ts, const PaddleModelVersion*);
json::Result<void> read_json(json::Reader& r, PaddleDevice& out);
void write_json(json::Writer& w, PaddleDevice value);
std::string describe_json(json::TypeScript& ts, const PaddleDevice*);

}  // namespace tvl_models
