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

constexpr std::array<std::string_view, 3> kGifResolutionNames = {"small", "balanced", "sharp"};
constexpr std::array<std::string_view, 3> kResolutionDisplayNames = {"Small", "Balanced", "Sharp"};

using GifRecording = GifRecordingConfig;
constexpr auto kGifSchema = json::schema<GifRecording>(
    "GifRecordingConfig",
    json::defaulted("fps", &GifRecording::fps, member_default<&GifRecording::fps>),
    json::defaulted("resolution", &GifRecording::resolution,
                    member_default<&GifRecording::resolution>),
    json::defaulted("quality", &GifRecording::quality, member_default<&GifRecording::quality>),
    json::defaulted("maxFrames", &GifRecording::max_frames,
                    member_default<&GifRecording::max_frames>),
    json::defaulted("showCursor", &GifRecording::show_cursor,
                    member_default<&GifRecording::show_cursor>),
    json::defaulted("highlightClicks", &GifRecording::highlight_clicks,
                    member_default<&GifRecording::highlight_clicks>),
    json::defaulted("countdownSec", &GifRecording::countdown_sec,
                    member_default<&GifRecording::countdown_sec>));

using Recording = RecordingConfig;
constexpr auto kRecordingSchema = json::schema<Recording>(
    "RecordingConfig",
    json::required("region", &Recording::region),
    json::defaulted("resolution", &Recording::resolution, member_default<&Recording::resolution>),
    json::required("fps", &Recording::fps),
    json::required("quality", &Recording::quality),
    json::defaulted("show_cursor", &Recording::show_cursor),
    json::defaulted("highlight_clicks", &Recording::highlight_clicks),
    json::defaulted("max_frames", &Recording::max_frames));

}  // namespace

std::string_view to_string(GifResolution value) {
  return kGifResolutionNames[static_cast<std::size_t>(value)];
}

std::string_view display_name(GifResolution value) {
  return kResolutionDisplayNames[static_cast<std::size_t>(value)];
}

json::Result<void> read_json(json::Reader& r, GifResolution& out) {
  return json::read_enum(r, out, kGifResolutionNames);
}

void write_json(json::Writer& w, GifResolution value) {
  json::write_enum(w, value, kGifResolutionNames);
}
std::string describe_json(json::TypeScript&, const GifResolution*) {
  return json::describe_enum(kGifResolutionNames);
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
