#pragma once

// The recognition engine of one request: which back end runs (the native
// source, the tesseract program, a user's HTTP service, or a provider that
// is not on this desktop) and the languages it is asked for. An engine is a
// plain value made per request; recognising with it shares nothing, so any
// number may run at once, each blocking its own thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/ocr/language.h"
#include "tavrel_lib/ocr/native.h"
#include "tavrel_lib/ocr/result.h"
#include "tavrel_lib/ocr/tesseract_program.h"
#include "tvl_image/picture.h"
#include "tvl_models/capture_config.h"

namespace tavrel_lib::ocr {

// A recognition service of the user's: one JSON POST with a bearer key.
struct CustomOcrConfig {
  std::string endpoint;
  std::string api_key;
  std::uint64_t timeout_ms = 30'000;
};

enum class ProviderKind { Auto, Native, Windows, Tesseract, Paddle, Custom };

struct OcrProvider {
  ProviderKind kind = ProviderKind::Auto;
  CustomOcrConfig custom;  // read for Custom only
};

struct OcrOptions {
  std::vector<Language> languages{*language_of("en")};
};

struct OcrEngine {
  OcrProvider provider;
  OcrOptions options;
};

// What the back ends need from the program: the native text source and
// where the tesseract program's image goes.
struct EngineServices {
  TextSource native = tesseract_library_source();
  TesseractRun tesseract;
};

inline constexpr std::string_view kWindowsUnavailable = "Windows OCR is not available on this platform";

// The engine's back end on `picture`: Auto and Native the native source;
// Windows fails with `kWindowsUnavailable`, the image unread; Tesseract the
// program; Paddle a warning, then the native source; Custom the HTTP
// service. The back end's error passes unchanged.
std::expected<OcrResult, std::string> recognize(const OcrEngine& engine, const tvl_image::Picture& picture,
                                                const EngineServices& services);

// The provider choice of a word: "auto", "macOS" or "macos", "windows",
// "tesseract", "paddle", exactly; any other word, or none, is auto.
tvl_models::OcrProviderType provider_choice(const std::optional<std::string>& word);

// The engine provider a choice runs: the native source for auto, macOS and
// paddle; Windows and Tesseract their own.
ProviderKind provider_for_choice(tvl_models::OcrProviderType choice);

// True when `error` says the ONNX runtime could not start ("ort_unavailable"
// or "ONNX Runtime failed to initialize", case-sensitive).
bool is_ort_unavailable_error(std::string_view error);

// A negative adapter index logs a warning and becomes 0; others unchanged.
std::optional<std::uint32_t> sanitize_gpu_device_id(std::optional<std::int32_t> id);

}  // namespace tavrel_lib::ocr
