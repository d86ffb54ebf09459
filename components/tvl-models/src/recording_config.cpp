#include "tvl_models/recording_config.h"

#include <array>

#include "debug_text.h"
#include "member_default.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using detail::member_default;

constexpr std::array<std::string_view, 3> kResolutionNames = {"small", "balanced", "sharp"};
constexpr std::array<std::string_view, 3> kResolutionDisplayNames = {"Small", "Balanced", "Sharp"};

using G = GifRecordingConfig;
constexpr auto kGifSchema = json::schema<G>(
    "GifRecordingConfig",
    json::defaulted("fps", &G::fps, member_default<&G::fps>),
    json::defaulted("resolution", &G::resolution, member_default<&G::resolution>),
    json::defaulted("quality", &G::quality, member_default<&G::quality>),
    json::defaulted("maxFrames", &G::max_frames, member_default<&G::max_frames>),
    json::defaulted("showCursor", &G::show_cursor, member_default<&G::show_cursor>),
    json::defaulted("highlightClicks", &G::highlight_clicks, member_default<&G::highlight_clicks>),
    json::defaulted("countdownSec", &G::countdown_sec, member_default<&G::countdown_sec>));

using R = RecordingConfig;
constexpr auto kRecordingSchema = json::schema<R>(
    "RecordingConfig",
    json::required("region", &R::region),
    json::defaulted("resolution", &R::resolution, member_default<&R::resolution>),
    json::required("fps", &R::fps),
    json::required("quality", &R::quality),
    json::defaulted("show_cursor", &R::show_cursor),
    json::defaulted("highlight_clicks", &R::highlight_clicks),
    json::defaulted("max_frames", &R::max_frames));

}  // namespace

std::string_view to_string(GifResolution value) {
  return kResolutionNames[static_cast<std::size_t>(value)];
}

std::string_view display_name(GifResolution value) {
  return kResolutionDisplayNames[static_cast<std::size_t>(value)];
}

json::Result<void> read_json(json::Reader& r, GifResolution& out) {
  return json::read_enum(r, out, kResolutionNames);
}

void write_json(json::Writer& w, GifResolution value) {
  json::write_enum(w, value, kResolutionNames);
}
std::string describe_json(json::TypeScript&, const GifResolution*) {
  return json::describe_enum(kResolutionNames);
}

json::Result<void> read_json(json::Reader& r, GifRecordingConfig& out) {
  return json::read_record(r, out, kGifSchema);
}

void write_json(json::Writer& w, const GifRecordingConfig& value) {
  json::write_record(w, value, kGifSchema);
}
std::string describe_json(json::TypeScript& ts, const GifRecordingConfig*) {
  return json::describe_record(ts, kGifSchema);
}

json::Result<void> read_json(json::Reader& r, RecordingConfig& out) {
  return json::read_record(r, out, kRecordingSchema);
}

json::Result<RecordingConfig> RecordingConfig::from_value(const nlohmann::json& value) {
  return json::read_tree<RecordingConfig>(value);
}

std::string debug_text(const RecordingConfig& value) {
  return detail::DebugText("RecordingConfig")
      .raw("region", debug_text(value.region))
      .raw("resolution", display_name(value.resolution))
      .number("fps", value.fps)
      .number("quality", value.quality)
      .boolean("show_cursor", value.show_cursor)
      .boolean("highlight_clicks", value.highlight_clicks)
      .number("max_frames", value.max_frames)
      .done();
}

}  // namespace tvl_models
