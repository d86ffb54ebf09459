#pragma once

// The text recognition of "ocr_recognize" and "screenshot_and_ocr": the
// arguments turned into the host's typed choices, the image read from an
// absolute file path or from base64 text and decoded, and the host asked
// to recognise it. Every failure is the tool's error text; nothing is
// retried, and no image is read once a choice was refused.
//
// Safe from any thread; reads the file system and blocks while the host
// recognises.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "tvl_mcp/host.h"
#include "tvl_mcp/tool_params.h"
#include "tvl_models/capture_config.h"
#include "tvl_models/ocr_model_config.h"

namespace tvl_mcp {

// The largest image file and the largest decoded base64 data.
inline constexpr std::size_t kMaxOcrImageBytes = 20 * 1024 * 1024;

// "auto", "macOS" (or "macos"), "windows", "tesseract", "paddle", matched
// exactly; none is auto. Otherwise "Unknown provider: '<text>' (expected
// paddle/auto/macOS/windows/tesseract)".
std::expected<tvl_models::OcrProviderType, std::string> parse_ocr_provider(const std::optional<std::string>& provider);

// "server" or "mobile"; none stays none. Otherwise "Unknown
// paddleModelVersion: '<text>' (expected server/mobile)".
std::expected<std::optional<tvl_models::PaddleModelVersion>, std::string> parse_paddle_model_version(
    const std::optional<std::string>& version);

// The image of exactly one of `path` and `imageBase64`:
//   - a path must be absolute, end in png, jpg, jpeg, webp, gif or qoi (any
//     letter case), and name a regular file (links followed) of at most
//     `kMaxOcrImageBytes`, checked before it is read; it is decoded in the
//     format its resolved target's extension names;
//   - base64 text, trimmed, perhaps a data URL ("data:…," dropped), in the
//     standard alphabet with canonical padding, of at most
//     `kMaxOcrImageBytes` decoded (known from its length before decoding),
//     decoded in the format its bytes show.
std::expected<hooks::OcrImage, std::string> load_ocr_image(const OcrRecognizeParams& params);

// The provider, the model set and the image in that order, then `host`'s
// recognition of the image with the languages given (none
// stays none) and `includeBlocks` (none is false): its value or error text
// unchanged.
hooks::HostResult tool_ocr_recognize(hooks::McpHost& host, OcrRecognizeParams params);

}  // namespace tvl_mcp
