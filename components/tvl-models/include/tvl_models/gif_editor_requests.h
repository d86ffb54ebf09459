#pragma once

// The requests of the GIF frame editor and of the recording export, each the
// one required argument `req` of its command. Every request names the GIF
// file it works on first. Only read; each is also read from an array of its
// values in key order, which must hold every optional value (as null for
// none). What a command does with a field that is none is the command's own.
//
// `input_path`, `image_path`, `watermark_image_path` and `output_path` are
// paths as the front end sends them: the command that opens or writes them
// confines them; reading them here checks nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/reader.h"

namespace tvl_models {

// "grayscale", "reverse".
enum class GifEffectType { kGrayscale, kReverse };
// "gif", "apng", "mp4", "webp".
enum class ExportFormat { kGif, kApng, kMp4, kWebp };
// "topLeft", "topRight", "bottomLeft", "bottomRight", "center".
enum class WatermarkPosition { kTopLeft, kTopRight, kBottomLeft, kBottomRight, kCenter };

std::string_view to_string(GifEffectType value);
std::string_view to_string(ExportFormat value);
std::string_view to_string(WatermarkPosition value);

// `insert_gif_frame`.
struct InsertGifFrameRequest {
  std::string input_path;                       // "inputPath"
  std::uint64_t insert_at_index = 0;            // "insertAtIndex"
  std::string image_path;                       // "imagePath": the image that becomes the frame
  std::optional<std::uint16_t> delay_centisec;  // "delayCentisec"

  bool operator==(const InsertGifFrameRequest&) const = default;
  static json::Result<InsertGifFrameRequest> from_value(const nlohmann::json& value);
};

// `set_gif_frame_delays`.
struct SetGifFrameDelaysRequest {
  std::string input_path;                     // "inputPath"
  std::vector<std::uint16_t> delays_centisec;  // "delaysCentisec": in frame order

  bool operator==(const SetGifFrameDelaysRequest&) const = default;
  static json::Result<SetGifFrameDelaysRequest> from_value(const nlohmann::json& value);
};

// `trim_gif`: the part between the two times is kept.
struct TrimGifRequest {
  std::string input_path;                      // "inputPath"
  float start_time_sec = 0;                    // "startTimeSec"
  float end_time_sec = 0;                      // "endTimeSec"
  std::optional<std::uint32_t> scale_percent;  // "scalePercent"
  std::optional<std::uint32_t> output_fps;     // "outputFps"
  std::optional<std::uint32_t> quality;        // "quality"
  std::optional<std::string> output_path;      // "outputPath"

  bool operator==(const TrimGifRequest&) const = default;
  static json::Result<TrimGifRequest> from_value(const nlohmann::json& value);
};

// `crop_gif`: every key required.
struct CropGifRequest {
  std::string input_path;    // "inputPath"
  std::uint32_t x = 0;       // "x"
  std::uint32_t y = 0;       // "y"
  std::uint32_t width = 0;   // "width"
  std::uint32_t height = 0;  // "height"

  bool operator==(const CropGifRequest&) const = default;
  static json::Result<CropGifRequest> from_value(const nlohmann::json& value);
};

// `delete_gif_frames`.
struct DeleteGifFramesRequest {
  std::string input_path;              // "inputPath"
  std::vector<std::uint64_t> indices;  // "indices"

  bool operator==(const DeleteGifFramesRequest&) const = default;
  static json::Result<DeleteGifFramesRequest> from_value(const nlohmann::json& value);
};

// `add_gif_image_watermark`.
struct AddGifImageWatermarkRequest {
  std::string input_path;                                 // "inputPath"
  std::string watermark_image_path;                       // "watermarkImagePath"
  WatermarkPosition position = WatermarkPosition::kTopLeft;  // "position"
  float scale = 0.2F;                                     // "scale"
  std::uint8_t opacity = 200;                             // "opacity": 0 to 255

  bool operator==(const AddGifImageWatermarkRequest&) const = default;
  static json::Result<AddGifImageWatermarkRequest> from_value(const nlohmann::json& value);
};

// `apply_gif_effect`.
struct ApplyGifEffectRequest {
  std::string input_path;                        // "inputPath"
  GifEffectType effect = GifEffectType::kGrayscale;  // "effect"

  bool operator==(const ApplyGifEffectRequest&) const = default;
  static json::Result<ApplyGifEffectRequest> from_value(const nlohmann::json& value);
};

// `duplicate_gif_frame`.
struct DuplicateGifFrameRequest {
  std::string input_path;                       // "inputPath"
  std::uint64_t frame_index = 0;                // "frameIndex"
  std::optional<std::uint16_t> delay_centisec;  // "delayCentisec"

  bool operator==(const DuplicateGifFrameRequest&) const = default;
  static json::Result<DuplicateGifFrameRequest> from_value(const nlohmann::json& value);
};

// `export_gif_as`: the times are optional here, unlike in trimming.
struct ExportGifRequest {
  std::string input_path;                      // "inputPath"
  ExportFormat format = ExportFormat::kGif;    // "format"
  std::optional<std::uint32_t> scale_percent;  // "scalePercent"
  std::optional<std::uint32_t> output_fps;     // "outputFps"
  std::optional<std::uint32_t> quality;        // "quality"
  std::optional<float> start_time_sec;         // "startTimeSec"
  std::optional<float> end_time_sec;           // "endTimeSec"
  std::optional<std::string> output_path;      // "outputPath"

  bool operator==(const ExportGifRequest&) const = default;
  static json::Result<ExportGifRequest> from_value(const nlohmann::json& value);
};

// `reorder_gif_frames`.
struct ReorderGifFramesRequest {
  std::string input_path;            // "inputPath"
  std::vector<std::uint32_t> order;  // "order": the frame indexes in their new order

  bool operator==(const ReorderGifFramesRequest&) const = default;
  static json::Result<ReorderGifFramesRequest> from_value(const nlohmann::json& value);
};

json::Result<void> read_json(json::Reader& r, GifEffectType& out);
json::Result<void> read_json(json::Reader& r, ExportFormat& out);
json::Result<void> read_json(json::Reader& r, WatermarkPosition& out);
json::Result<void> read_json(json::Reader& r, InsertGifFrameRequest& out);
json::Result<void> read_json(json::Reader& r, SetGifFrameDelaysRequest& out);
json::Result<void> read_json(json::Reader& r, TrimGifRequest& out);
json::Result<void> read_json(json::Reader& r, CropGifRequest& out);
json::Result<void> read_json(json::Reader& r, DeleteGifFramesRequest& out);
json::Result<void> read_json(json::Reader& r, AddGifImageWatermarkRequest& out);
json::Result<void> read_json(json::Reader& r, ApplyGifEffectRequest& out);
json::Result<void> read_json(json::Reader& r, DuplicateGifFrameRequest& out);
json::Result<void> read_json(json::Reader& r, ExportGifRequest& out);
json::Result<void> read_json(json::Reader& r, ReorderGifFramesRequest& out);

}  // namespace tvl_models
