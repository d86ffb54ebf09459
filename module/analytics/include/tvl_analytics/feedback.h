#pragma once

// A feedback form on its way to the service: its limits, its images
// decoded and recognised, the context of system properties, and the one
// multipart request. Nothing is kept, retried or logged.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tvl_analytics/client.h"
#include "tvl_analytics/system_props.h"
#include "tvl_models/feedback.h"

namespace analytics {

namespace feedback {

inline constexpr std::size_t kMaxContentChars = 5000;
inline constexpr std::size_t kMaxImages = 5;
inline constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;

struct DecodedImage {
  std::string bytes;
  std::string content_type;  // recognised from the bytes, else as declared
  std::string file_name;     // the last path component, else "image"
};

// The first broken limit as its text, in a fixed order: type, content
// length, rating, image count, declared image types.
std::expected<void, std::string> validate_payload(const tvl_models::FeedbackPayload& payload);

// Decodes strict base64, caps the size, recognises JPEG, PNG, GIF and WebP
// by their first bytes.
std::expected<DecodedImage, std::string> decode_feedback_image(const tvl_models::FeedbackImage& image);

// Sends `payload` to the feedback URL and returns the service's answer, or
// the text of the first failure. Blocks for up to ten seconds.
std::expected<tvl_models::FeedbackResponse, std::string> submit_feedback(const OrvaneanalyticsClient& client,
                                                                         const tvl_models::FeedbackPayload& payload);

}  // namespace feedback

namespace dispatcher {

// The system-properties object with the keys of `context` (when it is an
// object) added where they are no system key.
nlohmann::json build_feedback_context(std::optional<nlohmann::json> context, const SystemProps& props,
                                      const std::string& app_version);

}  // namespace dispatcher

}  // namespace analytics
