#pragma once

// The feedback records of the analytics plug-in: the options of the feedback
// window, one screenshot attached to a feedback form, and the service's
// answer to a submission.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// Language of the feedback page: "en", "zh".
enum class FeedbackWindowLocale { kEn, kZh };
// Colour theme of the feedback page: "light", "dark".
enum class FeedbackWindowTheme { kLight, kDark };

std::string_view to_string(FeedbackWindowLocale value);
std::string_view to_string(FeedbackWindowTheme value);

// Argument `options` of `open_feedback_window`: both keys may be absent or
// null; an array form must hold both.
struct FeedbackWindowOptions {
  std::optional<FeedbackWindowLocale> locale;  // "locale"
  std::optional<FeedbackWindowTheme> theme;    // "theme"

  bool operator==(const FeedbackWindowOptions&) const = default;

  static json::Result<FeedbackWindowOptions> from_value(const nlohmann::json& value);
};

// One screenshot of the feedback form, as the front end sends it; all three
// keys required, other keys ignored. Its content is checked where it is
// decoded.
struct FeedbackImage {
  std::string name;          // "name": the file name
  std::string content_type;  // "contentType": the MIME type
  std::string data;          // "data": the image in Base64

  bool operator==(const FeedbackImage&) const = default;

  static json::Result<FeedbackImage> from_value(const nlohmann::json& value);
};

// Argument `payload` of `submit_feedback`: the form as the feedback page
// sends it. `type` and `content` are required; the others may be absent or
// null (none). An array form must hold all six fields in this order. The
// values are checked where the form is sent.
struct FeedbackPayload {
  std::string type;                             // "type"
  std::string content;                          // "content"
  std::optional<std::string> contact;           // "contact"
  std::optional<std::uint8_t> rating;           // "rating"
  std::optional<nlohmann::json> context;        // "context": any value, kept as given
  std::optional<std::vector<FeedbackImage>> images;  // "images"

  bool operator==(const FeedbackPayload&) const = default;

  static json::Result<FeedbackPayload> from_value(const nlohmann::json& value);
};

// The analytics service's answer to a submitted form, passed on as the reply
// of `submit_feedback`.
struct FeedbackResponse {
  std::int64_t id = 0;  // "id"
  std::string status;   // "status"

  bool operator==(const FeedbackResponse&) const = default;
};

json::Result<void> read_json(json::Reader& r, FeedbackWindowLocale& out);
void write_json(json::Writer& w, FeedbackWindowLocale value);
json::Result<void> read_json(json::Reader& r, FeedbackWindowTheme& out);
void write_json(json::Writer& w, FeedbackWindowTheme value);
json::Result<void> read_json(json::Reader& r, FeedbackWindowOptions& out);
json::Result<void> read_json(json::Reader& r, FeedbackImage& out);
json::Result<void> read_json(json::Reader& r, FeedbackPayload& out);
json::Result<void> read_json(json::Reader& r, FeedbackResponse& out);
void write_json(json::Writer& w, const FeedbackResponse& value);

}  // namespace tvl_models
