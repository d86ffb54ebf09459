#pragma once

// Screen recording: the user's defaults, kept in the capture settings, and the
// options of one recording as the front end starts it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"
#include "tvl_models/region.h"

namespace tvl_models {

// Size preset of the recorded frames: "small", "balanced", "sharp".
enum class GifResolution { kSmall, kBalanced, kSharp };

std::string_view to_string(GifResolution value);
// "Small", "Balanced" or "Sharp", as log lines name a preset.
std::string_view display_name(GifResolution value);

// The recording defaults (member `gif` of the capture settings). A
// default-constructed record is the new record, the same values an absent key
// reads as. The values are stored as given; the recorder bounds them.
struct GifRecordingConfig {
  std::uint32_t fps = 10;                              // "fps": frames per second
  GifResolution resolution = GifResolution::kBalanced;  // "resolution"
  std::uint32_t quality = 10;                          // "quality": encoder quality
  std::uint32_t max_frames = 3600;                     // "maxFrames": most frames taken
  bool show_cursor = false;                            // "showCursor"
  bool highlight_clicks = false;                       // "highlightClicks"
  std::uint32_t countdown_sec = 0;                     // "countdownSec": 0 is none

  bool operator==(const GifRecordingConfig&) const = default;
};

// The frame limit of a recording that names none: the same as the stored
// default `maxFrames`.
inline constexpr std::uint32_t kDefaultMaxFrames = 3600;

// The options of one recording (argument `config` of `start_gif_recording`),
// in snake_case. Only read.
struct RecordingConfig {
  Region region;                                       // "region": required
  GifResolution resolution = GifResolution::kBalanced;  // "resolution"
  std::uint32_t fps = 0;                               // "fps": required
  std::uint32_t quality = 0;                           // "quality": required
  bool show_cursor = false;                            // "show_cursor"
  bool highlight_clicks = false;                       // "highlight_clicks"
  std::optional<std::uint32_t> max_frames;             // "max_frames": none → kDefaultMaxFrames

  bool operator==(const RecordingConfig&) const = default;

  // An object, or an array in key order that holds at least `region`,
  // `resolution`, `fps` and `quality` ("struct RecordingConfig with 7
  // elements"); `max_frames` absent or null is none.
  static json::Result<RecordingConfig> from_value(const nlohmann::json& value);
};

json::Result<void> read_json(json::Reader& r, GifResolution& out);
void write_json(json::Writer& w, GifResolution value);
std::string describe_json(json::TypeScript& ts, const GifResolution*);
json::Result<void> read_json(json::Reader& r, GifRecordingConfig& out);
void write_json(json::Writer& w, const GifRecordingConfig& value);
std::string describe_json(json::TypeScript& ts, const GifRecordingConfig*);
json::Result<void> read_json(json::Reader& r, RecordingConfig& out);

// The log form: RecordingConfig { region: Region { … }, resolution: Balanced,
// fps: 10, quality: 10, show_cursor: false, highlight_clicks: false,
// max_frames: None }.
std::string debug_text(const RecordingConfig& value);

}  // namespace tvl_models
