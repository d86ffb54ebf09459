#include "tavrel_lib/ocr/engine.h"

#include "orvane_utils/log.h"
#include "log_targets.h"
#include "tavrel_lib/ocr/custom_engine.h"

namespace tavrel_lib::ocr {

std::expected<OcrResult, std::string> recognize(const OcrEngine& engine, const tvl_image::Picture& picture,
                                                const EngineServices& services) {
  switch (engine.provider.kind) {
    case ProviderKind::Windows:
      return std::unexpected(std::string(kWindowsUnavailable));
    case ProviderKind::Tesseract:
      return perform_ocr_tesseract(picture, engine.options.languages, services.tesseract);
    case ProviderKind::Custom:
      return perform_ocr_custom(engine.provider.custom, picture, engine.options.languages);
    case ProviderKind::Paddle:
      orvane_utils::log::warn(kEngineTarget, "[OCR] PaddleOCR not supported on x86_64, falling back to native OCR");
      [[fallthrough]];
    case ProviderKind::Auto:
    case ProviderKind::Native:
      break;
  }
  return perform_ocr_native(picture, engine.options.languages, services.native);
}

tvl_models::OcrProviderType provider_choice(const std::optional<std::string>& word) {
  using tvl_models::OcrProviderType;
  if (!word) return OcrProviderType::kAuto;
  if (*word == "macOS" || *word == "macos") return OcrProviderType::kMacOs;
  if (*word == "windows") return OcrProviderType::kWindows;
  if (*word == "tesseract") return OcrProviderType::kTesseract;
  if (*word == "paddle") return OcrProviderType::kPaddle;
  return OcrProviderType::kAuto;
}

ProviderKind provider_for_choice(tvl_models::OcrProviderType choice) {
  switch (choice) {
    case tvl_models::OcrProviderType::kWindows:
      return ProviderKind::Windows;
    case tvl_models::OcrProviderType::kTesseract:
      return ProviderKind::Tesseract;
    case tvl_models::OcrProviderType::kAuto:
    case tvl_models::OcrProviderType::kMacOs:
    case tvl_models::OcrProviderType::kPaddle:
      break;
  }
  return ProviderKind::Native;
}

bool is_ort_unavailable_error(std::string_view error) {
  return error.find("ort_unavailable") != std::string_view::npos ||
         error.find("ONNX Runtime failed to initialize") != std::string_view::npos;
}

std::optional<std::uint32_t> sanitize_gpu_device_id(std::optional<std::int32_t> id) {
  if (!id) return std::nullopt;
  if (*id < 0) {
    orvane_utils::log::warn(kPluginTarget, "[OCR Plugin] Invalid gpu device id {}, using default adapter 0", *id);
    return 0U;
  }
  return static_cast<std::uint32_t>(*id);
}

}  // namespace tavrel_lib::ocr
