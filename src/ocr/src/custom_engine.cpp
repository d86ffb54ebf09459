#include "tavrel_lib/ocr/custom_engine.h"

#include <sodium.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "orvane_utils/bounded_json.h"
#include "tavrel_lib/ocr/engine.h"
#include "tvl_http/client.h"
#include "tvl_http/url.h"

namespace tavrel_lib::ocr {
namespace {

constexpr int kJpegQuality = 75;

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // its terminating NUL
  return text;
}

// Every pixel as three 8-bit samples; alpha dropped, grey spread.
tvl_image::Picture to_rgb8(const tvl_image::Picture& picture) {
  const pasteboard::Image rgba = tvl_image::to_rgba8(picture);
  const std::size_t count = std::min(std::size_t{rgba.width} * rgba.height, rgba.rgba.size() / 4);
  std::vector<std::uint8_t> rgb(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    rgb[i * 3] = rgba.rgba[i * 4];
    rgb[i * 3 + 1] = rgba.rgba[i * 4 + 1];
    rgb[i * 3 + 2] = rgba.rgba[i * 4 + 2];
  }
  tvl_image::Picture out;
  out.width = rgba.width;
  out.height = rgba.height;
  out.channels = 3;
  out.data = std::move(rgb);
  return out;
}

std::string unreadable(std::string_view reason) {
  return fmt::format("The OCR service's reply does not read: {} (expected struct OcrResponse)", reason);
}

// A key of the reply object named more than once, found on the raw text:
// the tree keeps only the last.
std::optional<std::string> repeated_key(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(body.data(), body.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::array<int, 3> seen{};
  constexpr std::array<std::string_view, 3> kKeys{"text", "structured_data", "confidence"};
  for (const auto field : object) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (field.key == kKeys[i] && ++seen[i] > 1) return std::string(kKeys[i]);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<OcrResult, std::string> read_custom_reply(std::string_view body) {
  auto tree = orvane_utils::json::parse_bounded(body);
  if (!tree) return std::unexpected(unreadable(orvane_utils::json::error_text(tree.error())));
  const nlohmann::json* text = nullptr;
  const nlohmann::json* data = nullptr;
  const nlohmann::json* confidence = nullptr;
  if (tree->is_array()) {
    if (tree->size() != 3) return std::unexpected(unreadable(fmt::format("an array of {} values", tree->size())));
    text = &(*tree)[0];
    data = &(*tree)[1];
    confidence = &(*tree)[2];
  } else if (tree->is_object()) {
    if (auto repeated = repeated_key(body)) return std::unexpected(unreadable(fmt::format("duplicate field `{}`", *repeated)));
    const auto field = [&](const char* key) -> const nlohmann::json* {
      const auto it = tree->find(key);
      return it == tree->end() ? nullptr : &*it;
    };
    text = field("text");
    data = field("structured_data");
    confidence = field("confidence");
    for (const auto& [key, value] : {std::pair{"text", text}, {"structured_data", data}, {"confidence", confidence}}) {
      if (value == nullptr) return std::unexpected(unreadable(fmt::format("missing field `{}`", key)));
    }
  } else {
    return std::unexpected(unreadable(fmt::format("a {}", tree->type_name())));
  }
  if (!text->is_string()) return std::unexpected(unreadable("`text` is not a string"));
  if (!confidence->is_number()) return std::unexpected(unreadable("`confidence` is not a number"));
  OcrResult result;
  result.text = text->get<std::string>();
  result.details = data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  result.confidence = confidence->get<double>();
  return result;
}

std::expected<OcrResult, std::string> perform_ocr_custom(const CustomOcrConfig& config,
                                                         const tvl_image::Picture& picture,
                                                         const std::vector<Language>& languages) {
  auto target = tvl_http::parse_absolute_url(config.endpoint);
  if (!target) return std::unexpected("The OCR service's address does not read: " + target.error());
  if (!config.api_key.empty() && target->scheme != "https" && !tvl_http::is_loopback_host(target->host)) {
    return std::unexpected(
        std::string("The OCR service's key is sent only over https or to this machine; nothing was sent"));
  }
  auto jpeg = tvl_image::encode_jpeg(to_rgb8(picture), kJpegQuality);
  if (!jpeg) return std::unexpected(std::move(jpeg.error()));

  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["image"] = base64(*jpeg);
  body["languages"] = nlohmann::ordered_json::array();
  for (const Language language : languages) body["languages"].push_back(std::string(lang_code(language)));

  tvl_http::Request request;
  request.method = "POST";
  request.url = config.endpoint;
  request.headers = {{"Authorization", "Bearer " + config.api_key}, {"Content-Type", "application/json"}};
  request.body = body.dump();
  request.timeout = std::chrono::milliseconds(config.timeout_ms);
  request.redirects = tvl_http::Request::Redirects::kSameOrigin;
  auto reply = tvl_http::Client().send(request);
  if (!reply) return std::unexpected(reply.error().text());
  return read_custom_reply(reply->body);
}

}  // namespace tavrel_lib::ocr
