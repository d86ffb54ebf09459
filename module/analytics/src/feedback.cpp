#include "tvl_analytics/feedback.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "orvane_utils/base64_strict.h"
#include "orvane_utils/text.h"
#include "tvl_analytics/status_text.h"
#include "tvl_models/json/io.h"

namespace analytics {
namespace {

constexpr std::array<std::string_view, 4> kTypes = {"bug", "suggestion", "complaint", "other"};
constexpr std::array<std::string_view, 4> kImageTypes = {"image/jpeg", "image/png", "image/webp", "image/gif"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& allowed, std::string_view value) {
  for (const auto a : allowed) {
    if (a == value) return true;
  }
  return false;
}

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& values) {
  std::string out;
  for (const auto v : values) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

std::string_view recognised_type(std::string_view b) {
  if (b.size() >= 2 && b.starts_with("\xFF\xD8")) return "image/jpeg";
  if (b.size() >= 8 && b.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (b.size() >= 6 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return "image/gif";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return {};
}

// The last component of `name` read as a "/" path; "image" when it has
// none. Line breaks are dropped: the name goes into a part header.
std::string file_name_of(std::string_view name) {
  while (true) {
    if (name.ends_with('/')) {
      name.remove_suffix(1);
    } else if (name.ends_with("/.")) {
      name.remove_suffix(2);
    } else {
      break;
    }
  }
  const auto slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "image";
  std::string out;
  for (const char c : last) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out.empty() ? "image" : out;
}

// The body of an error answer as text: the charset of its Content-Type, a
// byte-order mark before that, UTF-8 otherwise; bad sequences become
// U+FFFD.
std::string body_text(const tvl_http::Response& response) {
  std::string charset = "UTF-8";
  if (const auto type = response.header("Content-Type")) {
    const std::string lower = orvane_utils::text::ascii_lower(*type);
    if (const auto at = lower.find("charset="); at != std::string::npos) {
      std::string_view value = std::string_view(*type).substr(at + 8);
      value = value.substr(0, value.find(';'));
      value = orvane_utils::text::trim_bytes(orvane_utils::text::trim_ascii(value), "\"");
      if (!value.empty()) charset = std::string(value);
    }
  }
  std::string_view bytes = response.body;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    charset = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    charset = "UTF-16LE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    charset = "UTF-16BE";
    bytes.remove_prefix(2);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset.c_str(), &status), &ucnv_close);
  if (U_FAILURE(status) || !converter) {
    status = U_ZERO_ERROR;
    converter.reset(ucnv_open("UTF-8", &status));
    if (U_FAILURE(status) || !converter) return "Unknown error";
  }
  const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
  if (U_FAILURE(status)) return "Unknown error";
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

namespace feedback {

std::expected<void, std::string> validate_payload(const tvl_models::FeedbackPayload& payload) {
  if (!one_of(kTypes, payload.type)) {
    return std::unexpected("Invalid feedback type '" + payload.type + "'. Allowed values: " + joined(kTypes));
  }
  const std::size_t chars = orvane_utils::text::char_count(payload.content);
  if (chars < 1 || chars > kMaxContentChars) {
    return std::unexpected("Content must be between 1 and " + std::to_string(kMaxContentChars) + " characters");
  }
  if (payload.rating && (*payload.rating == 0 || *payload.rating > 5)) {
    return std::unexpected(std::string("Rating must be between 1 and 5"));
  }
  if (!payload.images) return {};
  if (payload.images->size() > kMaxImages) {
    return std::unexpected("Maximum " + std::to_string(kMaxImages) + " images allowed");
  }
  for (const auto& image : *payload.images) {
    if (!one_of(kImageTypes, image.content_type)) {
      return std::unexpected("Image '" + image.name + "' has unsupported type '" + image.content_type +
                             "'. Allowed: " + joined(kImageTypes));
    }
  }
  return {};
}

std::expected<DecodedImage, std::string> decode_feedback_image(const tvl_models::FeedbackImage& image) {
  auto bytes = orvane_utils::decode_base64_strict(image.data);
  if (!bytes) return std::unexpected("Failed to decode image '" + image.name + "': " + bytes.error());
  if (bytes->size() > kMaxImageBytes) {
    return std::unexpected("Image '" + image.name + "' exceeds the maximum size of 5 MB");
  }
  const auto sniffed = recognised_type(*bytes);
  return DecodedImage{.bytes = std::move(*bytes),
                      .content_type = sniffed.empty() ? image.content_type : std::string(sniffed),
                      .file_name = file_name_of(image.name)};
}

std::expected<tvl_models::FeedbackResponse, std::string> submit_feedback(const OrvaneanalyticsClient& client,
                                                                         const tvl_models::FeedbackPayload& payload) {
  if (!client.enabled()) return std::unexpected(std::string("Orvaneanalytics client is disabled"));
  if (auto valid = validate_payload(payload); !valid) return std::unexpected(valid.error());

  tvl_http::Request request{.method = "POST", .url = client.dispatcher().feedback_url()};
  request.backslash_escaped_form_names = true;
  auto& form = request.multipart;
  form.push_back({.name = "type", .data = payload.type});
  form.push_back({.name = "content", .data = payload.content});
  if (payload.contact) form.push_back({.name = "contact", .data = *payload.contact});
  if (payload.rating) form.push_back({.name = "rating", .data = std::to_string(*payload.rating)});
  form.push_back({.name = "context",
                  .data = dispatcher::build_feedback_context(payload.context, client.system_props(),
                                                             client.app_version())
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  if (payload.images) {
    for (const auto& image : *payload.images) {
      auto decoded = decode_feedback_image(image);
      if (!decoded) return std::unexpected(decoded.error());
      form.push_back({.name = "images", .data = std::move(decoded->bytes), .filename = std::move(decoded->file_name),
                      .content_type = std::move(decoded->content_type)});
    }
  }

  const auto answer = client.dispatcher().send(std::move(request));
  if (!answer) {
    return std::unexpected("Failed to submit feedback: error sending request for url (" +
                           client.dispatcher().feedback_url() + ")");
  }
  if (answer->ok()) {
    auto response = tvl_models::json::read_text<tvl_models::FeedbackResponse>(answer->body);
    if (!response) return std::unexpected(std::string("Failed to parse feedback response: error decoding response body"));
    return std::move(*response);
  }
  return std::unexpected("Feedback submission failed (" + status_text(answer->status) + "): " + body_text(*answer));
}

}  // namespace feedback

namespace dispatcher {

nlohmann::json build_feedback_context(std::optional<nlohmann::json> context, const SystemProps& props,
                                      const std::string& app_version) {
  nlohmann::json out = system_props_object(props, app_version);
  if (context && context->is_object()) {
    for (auto& [key, value] : context->items()) {
      if (!out.contains(key)) out[key] = std::move(value);
    }
  }
  return out;
}

}  // namespace dispatcher

}  // namespace analytics
