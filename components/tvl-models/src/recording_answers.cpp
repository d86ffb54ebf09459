#include "tvl_models/recording_answers.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {
namespace {

constexpr auto kStatusSchema = json::schema<GifRecordingStatus>(
    "GifRecordingStatus", json::required("is_recording", &GifRecordingStatus::is_recording),
    json::required("is_paused", &GifRecordingStatus::is_paused),
    json::required("frame_count", &GifRecordingStatus::frame_count),
    json::required("duration", &GifRecordingStatus::duration),
    json::optional("max_frames", &GifRecordingStatus::max_frames));

constexpr auto kResultSchema = json::schema<GifRecordingResult>(
    "GifRecordingResult", json::required("path", &GifRecordingResult::path),
    json::required("width", &GifRecordingResult::width), json::required("height", &GifRecordingResult::height),
    json::required("frame_count", &GifRecordingResult::frame_count),
    json::required("duration", &GifRecordingResult::duration),
    json::required("file_size", &GifRecordingResult::file_size),
    json::optional("editor_label", &GifRecordingResult::editor_label).omitted_when_none());

constexpr auto kEditSchema = json::schema<GifEditResult>("GifEditResult", json::required("path", &GifEditResult::path));

}  // namespace

json::Result<void> read_json(json::Reader& r, GifRecordingStatus& out) { return json::read_record(r, out, kStatusSchema); }
void write_json(json::Writer& w, const GifRecordingStatus& value) { json::write_record(w, value, kStatusSchema); }
std::string describe_json(json::TypeScript& ts, const GifRecordingStatus*) {
  return json::describe_record(ts, kStatusSchema);
}
json::Result<void> read_json(json::Reader& r, GifRecordingResult& out) { return json::read_record(r, out, kResultSchema); }
void write_json(json::Writer& w, const GifRecordingResult& value) { json::write_record(w, value, kResultSchema); }
std::string describe_json(json::TypeScript& ts, const GifRecordingResult*) {
  return json::describe_record(ts, kResultSchema);
}
json::Result<void> read_json(json::Reader& r, GifEditResult& out) { return json::read_record(r, out, kEditSchema); }
void write_json(json::Writer& w, const GifEditResult& value) { json::write_record(w, value, kEditSchema); }
std::string describe_json(json::TypeScript& ts, const GifEditResult*) { return json::describe_record(ts, kEditSchema); }

}  // namespace tvl_models
