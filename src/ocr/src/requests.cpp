#include "tavrel_lib/ocr/requests.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "log_targets.h"
#include "orvane_utils/base64_strict.h"
#include "orvane_utils/log.h"
#include "tvl_image/image_codec.h"

namespace tavrel_lib::ocr {
namespace {

// The pixel count checked from the header, before anything is decoded,
// and again on the decoded picture for a format whose header is not read.
std::optional<std::string> too_many_pixels(std::uint64_t width, std::uint64_t height) {
  if (width * height <= tvl_image::kMaxPixels) return std::nullopt;
  return fmt::format("the image is {}x{} pixels, more than the {} allowed", width, height, tvl_image::kMaxPixels);
}

std::expected<tvl_image::Picture, std::string> decode_within_bound(std::string_view bytes, tvl_image::ImageFormat format) {
  if (const auto size = tvl_image::read_size(bytes, format)) {
    if (auto refused = too_many_pixels(size->width, size->height)) return std::unexpected(std::move(*refused));
  }
  auto picture = tvl_image::load(bytes, format);
  if (!picture) return std::unexpected(std::move(picture.error()));
  if (auto refused = too_many_pixels(picture->width, picture->height)) return std::unexpected(std::move(*refused));
  return picture;
}

}  // namespace

std::expected<tvl_image::Picture, std::string> load_image_file(const std::filesystem::path& path) {
  const auto fail = [](std::string_view reason) { return std::unexpected(fmt::format("Failed to open image: {}", reason)); };
  const auto format = tvl_image::format_from_extension(path);
  if (!format) return fail("The image format could not be determined from the file name");
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
  const std::streamoff size = in.tellg();
  if (size < 0) return fail("the file could not be read");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return fail("the file could not be read");
  auto picture = decode_within_bound(bytes, *format);
  if (!picture) return fail(picture.error());
  return picture;
}

std::expected<tvl_image::Picture, std::string> load_image_base64(std::string_view text) {
  auto bytes = orvane_utils::decode_base64_strict(text);
  if (!bytes) return std::unexpected("Failed to decode base64: " + bytes.error());
  const auto format = tvl_image::detect_format(*bytes);
  if (!format) return std::unexpected(std::string("Failed to load image: The image format could not be determined"));
  auto picture = decode_within_bound(*bytes, *format);
  if (!picture) return std::unexpected("Failed to load image: " + picture.error());
  return picture;
}

std::expected<OcrResult, std::string> recognize_with_fallback(
    const tvl_image::Picture& picture, const std::optional<std::vector<std::string>>& languages,
    tvl_models::OcrProviderType choice, const EngineServices& services) {
  const std::vector<Language> parsed = parse_languages(languages);
  const OcrEngine engine{.provider = {.kind = provider_for_choice(choice), .custom = {}},
                         .options = {.languages = parsed}};
  auto result = recognize(engine, picture, services);
  if (result) return result;
  if (!is_ort_unavailable_error(result.error())) return std::unexpected("OCR failed: " + result.error());
  orvane_utils::log::warn(kPluginTarget,
                          "[OCR Plugin] PaddleOCR unavailable ({}), falling back to platform native OCR",
                          result.error());
  const OcrEngine fallback{.provider = {.kind = ProviderKind::Native, .custom = {}}, .options = {.languages = parsed}};
  auto second = recognize(fallback, picture, services);
  if (!second) return std::unexpected("Fallback OCR also failed: " + second.error());
  return second;
}

std::expected<nlohmann::json, std::string> recognize_for_mcp(
    const tvl_image::Picture& picture, const std::optional<std::vector<std::string>>& languages,
    tvl_models::OcrProviderType choice, bool include_blocks, const EngineServices& services) {
  if (choice == tvl_models::OcrProviderType::kPaddle) return std::unexpected(std::string(kPaddleRefusedForMcp));
  auto result = recognize_with_fallback(picture, languages, choice, services);
  if (!result) {
    return std::unexpected(
        fmt::format("OCR failed: {}. Hint: call ocr_status to check engine/model availability.", result.error()));
  }
  nlohmann::json reply = nlohmann::json::object();
  reply["blockCount"] = result->blocks.size();
  if (include_blocks) reply["blocks"] = blocks_to_json(result->blocks);
  reply["confidence"] = result->confidence && std::isfinite(*result->confidence) ? nlohmann::json(*result->confidence)
                                                                                 : nlohmann::json(nullptr);
  reply["text"] = result->text;
  return reply;
}

std::string_view cpu_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

nlohmann::json ocr_status_for_mcp() {
  nlohmann::json status = nlohmann::json::object();
  status["paddleSupported"] = false;
  status["cpuArch"] = cpu_arch();
  status["modelsDir"] = "";
  status["serverModelsReady"] = false;
  status["mobileModelsReady"] = false;
  status["hint"] =
      "PaddleOCR is not supported on this platform; use provider 'auto' (or 'macOS'/'windows') for platform-native "
      "OCR.";
  return status;
}

}  // namespace tavrel_lib::ocr
