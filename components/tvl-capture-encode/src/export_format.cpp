#include "tvl_capture_encode/export_format.h"

namespace tvl_capture_encode {

SaveFilter save_dialog_filter(std::optional<tvl_models::ExportFormat> format) {
  switch (format.value_or(tvl_models::ExportFormat::kGif)) {
    case tvl_models::ExportFormat::kApng:
      return {"APNG Image", {"png", "apng"}};
    case tvl_models::ExportFormat::kMp4:
      return {"MP4 Video", {"mp4"}};
    case tvl_models::ExportFormat::kWebp:
      return {"WebP Image", {"webp"}};
    case tvl_models::ExportFormat::kGif:
      break;
  }
  return {"GIF Image", {"gif"}};
}

}  // namespace tvl_capture_encode
