#pragma once

// What the recording commands answer: the running recording's status, the
// record of a stopped recording (also the payload of "gif-stopped-by-
// hotkey"), and the path an export or edit wrote. Keys as written here, in
// declaration order.

#include <cstdint>
#include <optional>
#include <string>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// snake_case keys; `max_frames` null when the recording has no limit.
struct GifRecordingStatus {
  bool is_recording = false;
  bool is_paused = false;
  std::uint32_t frame_count = 0;
  float duration = 0;  // seconds recorded, pauses left out
  std::optional<std::uint32_t> max_frames;

  bool operator==(const GifRecordingStatus&) const = default;
};

// `editor_label` left out when there is none.
struct GifRecordingResult {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_count = 0;
  float duration = 0;
  std::uint64_t file_size = 0;
  std::optional<std::string> editor_label;

  bool operator==(const GifRecordingResult&) const = default;
};

struct GifEditResult {
  std::string path;

  bool operator==(const GifEditResult&) const = default;
};

json::Result<void> read_json(json::Reader& r, GifRecordingStatus& out);
void write_json(json::Writer& w, const GifRecordingStatus& value);
std::string describe_json(json::TypeScript& ts, const GifRecordingStatus*);
json::Result<void> read_json(json::Reader& r, GifRecordingResult& out);
void write_json(json::Writer& w, const GifRecordingResult& value);
std::string describe_json(json::TypeScript& ts, const GifRecordingResult*);
json::Result<void> read_json(json::Reader& r, GifEditResult& out);
void write_json(json::Writer& w, const GifEditResult& value);
std::string describe_json(json::TypeScript& ts, const GifEditResult*);

}  // namespace tvl_models
