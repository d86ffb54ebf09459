#include "tvl_models/gif_editor_requests.h"

#include <array>

#include "member_default.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using detail::member_default;

constexpr std::array<std::string_view, 2> kEffectNames = {"grayscale", "reverse"};
constexpr std::array<std::string_view, 4> kFormatNames = {"gif", "apng", "mp4", "webp"};
constexpr std::array<std::string_view, 5> kPositionNames = {"topLeft", "topRight", "bottomLeft",
                                                            "bottomRight", "center"};

using In = InsertGifFrameRequest;
constexpr auto kInsertSchema = json::schema<In>(
    "InsertGifFrameRequest",
    json::required("inputPath", &In::input_path),
    json::required("insertAtIndex", &In::insert_at_index),
    json::required("imagePath", &In::image_path),
    json::optional("delayCentisec", &In::delay_centisec));

using De = SetGifFrameDelaysRequest;
constexpr auto kDelaysSchema = json::schema<De>(
    "SetGifFrameDelaysRequest",
    json::required("inputPath", &De::input_path),
    json::required("delaysCentisec", &De::delays_centisec));

using Tr = TrimGifRequest;
constexpr auto kTrimSchema = json::schema<Tr>(
    "TrimGifRequest",
    json::required("inputPath", &Tr::input_path),
    json::required("startTimeSec", &Tr::start_time_sec),
    json::required("endTimeSec", &Tr::end_time_sec),
    json::optional("scalePercent", &Tr::scale_percent),
    json::optional("outputFps", &Tr::output_fps),
    json::optional("quality", &Tr::quality),
    json::optional("outputPath", &Tr::output_path));

using Cr = CropGifRequest;
constexpr auto kCropSchema = json::schema<Cr>(
    "CropGifRequest",
    json::required("inputPath", &Cr::input_path),
    json::required("x", &Cr::x),
    json::required("y", &Cr::y),
    json::required("width", &Cr::width),
    json::required("height", &Cr::height));

using Dl = DeleteGifFramesRequest;
constexpr auto kDeleteSchema = json::schema<Dl>(
    "DeleteGifFramesRequest",
    json::required("inputPath", &Dl::input_path),
    json::required("indices", &Dl::indices));

using Wm = AddGifImageWatermarkRequest;
constexpr auto kWatermarkSchema = json::schema<Wm>(
    "AddGifImageWatermarkRequest",
    json::required("inputPath", &Wm::input_path),
    json::required("watermarkImagePath", &Wm::watermark_image_path),
    json::defaulted("position", &Wm::position, member_default<&Wm::position>),
    json::defaulted("scale", &Wm::scale, member_default<&Wm::scale>),
    json::defaulted("opacity", &Wm::opacity, member_default<&Wm::opacity>));

using Ef = ApplyGifEffectRequest;
constexpr auto kEffectSchema = json::schema<Ef>(
    "ApplyGifEffectRequest",
    json::required("inputPath", &Ef::input_path),
    json::required("effect", &Ef::effect));

using Du = DuplicateGifFrameRequest;
constexpr auto kDuplicateSchema = json::schema<Du>(
    "DuplicateGifFrameRequest",
    json::required("inputPath", &Du::input_path),
    json::required("frameIndex", &Du::frame_index),
    json::optional("delayCentisec", &Du::delay_centisec));

using Ex = ExportGifRequest;
constexpr auto kExportSchema = json::schema<Ex>(
    "ExportGifRequest",
    json::required("inputPath", &Ex::input_path),
    json::required("format", &Ex::format),
    json::optional("scalePercent", &Ex::scale_percent),
    json::optional("outputFps", &Ex::output_fps),
    json::optional("quality", &Ex::quality),
    json::optional("startTimeSec", &Ex::start_time_sec),
    json::optional("endTimeSec", &Ex::end_time_sec),
    json::optional("outputPath", &Ex::output_path));

using Re = ReorderGifFramesRequest;
constexpr auto kReorderSchema = json::schema<Re>(
    "ReorderGifFramesRequest",
    json::required("inputPath", &Re::input_path),
    json::required("order", &Re::order));

template <class T>
json::Result<T> from_tree(const nlohmann::json& value) {
  return json::read_tree<T>(value);
}

}  // namespace

std::string_view to_string(GifEffectType value) { return kEffectNames[static_cast<std::size_t>(value)]; }
std::string_view to_string(ExportFormat value) { return kFormatNames[static_cast<std::size_t>(value)]; }
std::string_view to_string(WatermarkPosition value) {
  return kPositionNames[static_cast<std::size_t>(value)];
}

json::Result<void> read_json(json::Reader& r, GifEffectType& out) {
  return json::read_enum(r, out, kEffectNames);
}
json::Result<void> read_json(json::Reader& r, ExportFormat& out) {
  return json::read_enum(r, out, kFormatNames);
}
json::Result<void> read_json(json::Reader& r, WatermarkPosition& out) {
  return json::read_enum(r, out, kPositionNames);
}

json::Result<void> read_json(json::Reader& r, InsertGifFrameRequest& out) {
  return json::read_record(r, out, kInsertSchema);
}
json::Result<void> read_json(json::Reader& r, SetGifFrameDelaysRequest& out) {
  return json::read_record(r, out, kDelaysSchema);
}
json::Result<void> read_json(json::Reader& r, TrimGifRequest& out) {
  return json::read_record(r, out, kTrimSchema);
}
json::Result<void> read_json(json::Reader& r, CropGifRequest& out) {
  return json::read_record(r, out, kCropSchema);
}
json::Result<void> read_json(json::Reader& r, DeleteGifFramesRequest& out) {
  return json::read_record(r, out, kDeleteSchema);
}
json::Result<void> read_json(json::Reader& r, AddGifImageWatermarkRequest& out) {
  return json::read_record(r, out, kWatermarkSchema);
}
json::Result<void> read_json(json::Reader& r, ApplyGifEffectRequest& out) {
  return json::read_record(r, out, kEffectSchema);
}
json::Result<void> read_json(json::Reader& r, DuplicateGifFrameRequest& out) {
  return json::read_record(r, out, kDuplicateSchema);
}
json::Result<void> read_json(json::Reader& r, ExportGifRequest& out) {
  return json::read_record(r, out, kExportSchema);
}
json::Result<void> read_json(json::Reader& r, ReorderGifFramesRequest& out) {
  return json::read_record(r, out, kReorderSchema);
}

json::Result<InsertGifFrameRequest> InsertGifFrameRequest::from_value(const nlohmann::json& v) {
  return from_tree<InsertGifFrameRequest>(v);
}
json::Result<SetGifFrameDelaysRequest> SetGifFrameDelaysRequest::from_value(const nlohmann::json& v) {
  return from_tree<SetGifFrameDelaysRequest>(v);
}
json::Result<TrimGifRequest> TrimGifRequest::from_value(const nlohmann::json& v) {
  return from_tree<TrimGifRequest>(v);
}
json::Result<CropGifRequest> CropGifRequest::from_value(const nlohmann::json& v) {
  return from_tree<CropGifRequest>(v);
}
json::Result<DeleteGifFramesRequest> DeleteGifFramesRequest::from_value(const nlohmann::json& v) {
  return from_tree<DeleteGifFramesRequest>(v);
}
json::Result<AddGifImageWatermarkRequest> AddGifImageWatermarkRequest::from_value(
    const nlohmann::json& v) {
  return from_tree<AddGifImageWatermarkRequest>(v);
}
json::Result<ApplyGifEffectRequest> ApplyGifEffectRequest::from_value(const nlohmann::json& v) {
  return from_tree<ApplyGifEffectRequest>(v);
}
json::Result<DuplicateGifFrameRequest> DuplicateGifFrameRequest::from_value(const nlohmann::json& v) {
  return from_tree<DuplicateGifFrameRequest>(v);
}
json::Result<ExportGifRequest> ExportGifRequest::from_value(const nlohmann::json& v) {
  return from_tree<ExportGifRequest>(v);
}
json::Result<ReorderGifFramesRequest> ReorderGifFramesRequest::from_value(const nlohmann::json& v) {
  return from_tree<ReorderGifFramesRequest>(v);
}

}  // namespace tvl_models
