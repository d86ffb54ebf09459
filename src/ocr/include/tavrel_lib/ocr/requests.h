#pragma once

// What the pages and MCP clients ask of text recognition: the image read
// from a file (its extension names the format) or from base64 text (its
// bytes do), refused above `tvl_image::kMaxPixels` before its pixels are
// decoded; the recognition of a provider choice with its languages, with
// the one fallback to the native source when the ONNX runtime cannot start;
// the MCP clients' reply; and the fixed answers of the model commands,
// which have no engine on this desktop.
//
// Each call blocks its thread and shares nothing; safe from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavrel_lib/ocr/engine.h"
#include "tavrel_lib/ocr/result.h"
#include "tvl_image/picture.h"
#include "tvl_models/capture_config.h"
#include "tvl_models/ocr_model_config.h"

namespace tavrel_lib::ocr {

// "Failed to open image: …" when the file cannot be read, its extension
// names no format, it holds more pixels than allowed or does not decode.
std::expected<tvl_image::Picture, std::string> load_image_file(const std::filesystem::path& path);
// "Failed to decode base64: …" for text that is not standard base64 with
// canonical padding (a data URL, a line break, missing padding), "Failed
// to load image: …" for bytes that are no image or hold too many pixels.
std::expected<tvl_image::Picture, std::string> load_image_base64(std::string_view text);

// The engine of `choice` in the parsed `languages` on `picture`: its result,
// or "OCR failed: " and the engine's error; an engine error of the ONNX
// runtime retries once on the native source ("Fallback OCR also failed: "
// when that fails too).
std::expected<OcrResult, std::string> recognize_with_fallback(
    const tvl_image::Picture& picture, const std::optional<std::vector<std::string>>& languages,
    tvl_models::OcrProviderType choice, const EngineServices& services);

// The MCP clients' recognition: paddle refused with its hint, other
// failures "OCR failed: <error>. Hint: call ocr_status to check
// engine/model availability.", success {"blockCount", "blocks" when
// `include_blocks`, "confidence", "text"}.
std::expected<nlohmann::json, std::string> recognize_for_mcp(
    const tvl_image::Picture& picture, const std::optional<std::vector<std::string>>& languages,
    tvl_models::OcrProviderType choice, bool include_blocks, const EngineServices& services);

inline constexpr std::string_view kPaddleRefusedForMcp =
    "PaddleOCR is not supported on this platform (e.g. x86_64 macOS). Call ocr_status for details, or use provider "
    "'auto' for native OCR.";
inline constexpr std::string_view kModelsDirUnsupported = "PaddleOCR is not supported on x86_64 Mac.";
inline constexpr std::string_view kDownloadUnsupported =
    "PaddleOCR is not supported on x86_64 Mac. Please use native OCR.";
inline constexpr std::string_view kMcpDownloadUnsupported =
    "PaddleOCR is not supported on this platform (e.g. x86_64 macOS); nothing to download.";

// The processor the program is built for: "x86_64", "aarch64", …
std::string_view cpu_arch();

// The MCP clients' status of the engines: no Paddle, no models.
nlohmann::json ocr_status_for_mcp();

}  // namespace tavrel_lib::ocr
