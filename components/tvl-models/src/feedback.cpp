#include "tvl_models/feedback.h"

#include <array>

#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr std::array<std::string_view, 2> kLocaleNames = {"en", "zh"};
constexpr std::array<std::string_view, 2> kThemeNames = {"light", "dark"};

constexpr auto kFeedbackOptionsSchema = json::schema<FeedbackWindowOptions>(
    "FeedbackWindowOptions",
    json::optional("locale", &FeedbackWindowOptions::locale),
    json::optional("theme", &FeedbackWindowOptions::theme));

constexpr auto kImageSchema = json::schema<FeedbackImage>(
    "FeedbackImage",
    json::required("name", &FeedbackImage::name),
    json::required("contentType", &FeedbackImage::content_type),
    json::required("data", &FeedbackImage::data));

constexpr auto kPayloadSchema = json::schema<FeedbackPayload>(
    "FeedbackPayload",
    json::required("type", &FeedbackPayload::type),
    json::required("content", &FeedbackPayload::content),
    json::optional("contact", &FeedbackPayload::contact),
    json::optional("rating", &FeedbackPayload::rating),
    json::optional("context", &FeedbackPayload::context),
    json::optional("images", &FeedbackPayload::images));

constexpr auto kResponseSchema = json::schema<FeedbackResponse>(
    "FeedbackResponse",
    json::required("id", &FeedbackResponse::id),
    json::required("status", &FeedbackResponse::status));

}  // namespace

std::string_view to_string(FeedbackWindowLocale value) {
  return kLocaleNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(FeedbackWindowTheme value) {
  return kThemeNames[static_cast<std::size_t>(value)];
}

json::Result<void> read_json(json::Reader& r, FeedbackWindowLocale& out) {
  return json::read_enum(r, out, kLocaleNames);
}
void write_json(json::Writer& w, FeedbackWindowLocale value) {
  json::write_enum(w, value, kLocaleNames);
}

json::Result<void> read_json(json::Reader& r, FeedbackWindowTheme& out) {
  return json::read_enum(r, out, kThemeNames);
}
void write_json(json::Writer& w, FeedbackWindowTheme value) {
  json::write_enum(w, value, kThemeNames);
}

json::Result<void> read_json(json::Reader& r, FeedbackWindowOptions& out) {
  return json::read_record(r, out, kFeedbackOptionsSchema);
}

json::Result<void> read_json(json::Reader& r, FeedbackImage& out) {
  return json::read_record(r, out, kImageSchema);
}

json::Result<void> read_json(json::Reader& r, FeedbackPayload& out) {
  return json::read_record(r, out, kPayloadSchema);
}

json::Result<void> read_json(json::Reader& r, FeedbackResponse& out) {
  return json::read_record(r, out, kResponseSchema);
}
void write_json(json::Writer& w, const FeedbackResponse& value) {
  json::write_record(w, value, kResponseSchema);
}

json::Result<FeedbackWindowOptions> FeedbackWindowOptions::from_value(const nlohmann::json& value) {
  return json::read_tree<FeedbackWindowOptions>(value);
}

json::Result<FeedbackImage> FeedbackImage::from_value(const nlohmann::json& value) {
  return json::read_tree<FeedbackImage>(value);
}

}  // namespace tvl_models

namespace tvl_models {

json::Result<FeedbackPayload> FeedbackPayload::from_value(const nlohmann::json& value) {
  return json::read_tree<FeedbackPayload>(value);
}

}  // namespace tvl_models
