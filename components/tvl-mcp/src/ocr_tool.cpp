#include "tvl_mcp/ocr_tool.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "orvane_utils/base64_strict.h"
#include "orvane_utils/text.h"
#include "tvl_image/image_codec.h"

namespace tvl_mcp {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kExtensions = {"png", "jpg", "jpeg", "webp", "gif", "qoi"};

hooks::OcrImage ocr_image(pasteboard::Image image) {
  return {image.width, image.height, 4, std::move(image.rgba)};
}

bool is_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// The part of the last component after its last dot; none for a
// component whose only dot leads it (".png").
std::string_view extension_of(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::expected<hooks::OcrImage, std::string> from_path(const std::string& path) {
  if (!path.starts_with('/')) return std::unexpected(std::string("`path` must be an absolute path"));
  const std::string_view extension = extension_of(path);
  const std::string lower = orvane_utils::text::ascii_lower(extension);
  if (!is_utf8(extension) || std::find(kExtensions.begin(), kExtensions.end(), lower) == kExtensions.end()) {
    return std::unexpected(fmt::format("Unsupported image extension: '{}' (expected png/jpg/jpeg/webp/gif/qoi)",
                                       is_utf8(extension) ? extension : std::string_view()));
  }
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected("Cannot access image file: " + error.message());
  }
  if (!fs::is_regular_file(status)) return std::unexpected(std::string("`path` is not a regular file"));
  const auto size = fs::file_size(path, error);
  if (error) return std::unexpected("Cannot access image file: " + error.message());
  if (size > kMaxOcrImageBytes) {
    return std::unexpected(fmt::format("Image file too large: {} bytes (max {} bytes)", size, kMaxOcrImageBytes));
  }
  const fs::path resolved = fs::canonical(path, error);
  if (error) return std::unexpected("Cannot resolve path: " + error.message());
  const auto format = tvl_image::format_from_extension(resolved);
  if (!format) return std::unexpected(std::string("Failed to open image: the image format could not be determined"));
  std::ifstream file(resolved, std::ios::binary);
  if (!file) return std::unexpected("Failed to open image: " + std::generic_category().message(errno));
  // At most one byte past the limit: a file that grew since its size was
  // read is refused without being read whole.
  std::string bytes(kMaxOcrImageBytes + 1, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  if (bytes.size() > kMaxOcrImageBytes) {
    return std::unexpected(
        fmt::format("Image file too large: {} bytes (max {} bytes)", bytes.size(), kMaxOcrImageBytes));
  }
  auto decoded = tvl_image::decode(bytes, *format);
  if (!decoded) return std::unexpected("Failed to open image: " + decoded.error());
  return ocr_image(std::move(*decoded));
}

std::expected<hooks::OcrImage, std::string> from_base64(std::string_view text) {
  text = orvane_utils::text::trim(text);
  if (const auto comma = text.find(','); comma != std::string_view::npos && comma >= 5 && text.starts_with("data:")) {
    text = text.substr(comma + 1);
  }
  // Known from the length before anything is decoded.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  if (text.size() % 4 == 0 && text.size() / 4 * 3 - padding > kMaxOcrImageBytes) {
    return std::unexpected(fmt::format("Decoded image too large: {} bytes (max {} bytes)",
                                       text.size() / 4 * 3 - padding, kMaxOcrImageBytes));
  }
  auto data = orvane_utils::decode_base64_strict(text);
  if (!data) return std::unexpected("Failed to decode base64: " + data.error());
  if (data->size() > kMaxOcrImageBytes) {
    return std::unexpected(
        fmt::format("Decoded image too large: {} bytes (max {} bytes)", data->size(), kMaxOcrImageBytes));
  }
  auto decoded = tvl_image::decode_detected(*data);
  if (!decoded) return std::unexpected("Failed to load image: " + decoded.error());
  return ocr_image(std::move(*decoded));
}

}  // namespace

std::expected<tvl_models::OcrProviderType, std::string> parse_ocr_provider(const std::optional<std::string>& provider) {
  using P = tvl_models::OcrProviderType;
  if (!provider || *provider == "auto") return P::kAuto;
  if (*provider == "macOS" || *provider == "macos") return P::kMacOs;
  if (*provider == "windows") return P::kWindows;
  if (*provider == "tesseract") return P::kTesseract;
  if (*provider == "paddle") return P::kPaddle;
  return std::unexpected(
      fmt::format("Unknown provider: '{}' (expected paddle/auto/macOS/windows/tesseract)", *provider));
}

std::expected<std::optional<tvl_models::PaddleModelVersion>, std::string> parse_paddle_model_version(
    const std::optional<std::string>& version) {
  if (!version) return std::nullopt;
  if (*version == "server") return tvl_models::PaddleModelVersion::kServer;
  if (*version == "mobile") return tvl_models::PaddleModelVersion::kMobile;
  return std::unexpected(fmt::format("Unknown paddleModelVersion: '{}' (expected server/mobile)", *version));
}

std::expected<hooks::OcrImage, std::string> load_ocr_image(const OcrRecognizeParams& params) {
  if (params.path && params.image_base64) {
    return std::unexpected(std::string("Provide exactly one of `path` or `imageBase64`, not both"));
  }
  if (params.path) return from_path(*params.path);
  if (params.image_base64) return from_base64(*params.image_base64);
  return std::unexpected(std::string("Provide exactly one of `path` or `imageBase64`"));
}

hooks::HostResult tool_ocr_recognize(hooks::McpHost& host, OcrRecognizeParams params) {
  auto provider = parse_ocr_provider(params.provider);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto model_set = parse_paddle_model_version(params.paddle_model_version);
  if (!model_set) return std::unexpected(std::move(model_set.error()));
  auto image = load_ocr_image(params);
  if (!image) return std::unexpected(std::move(image.error()));
  hooks::HostTask task = host.ocr_recognize(std::move(*image), std::move(params.languages), *provider, *model_set,
                                            params.include_blocks.value_or(false));
  return task();
}

}  // namespace tvl_mcp
