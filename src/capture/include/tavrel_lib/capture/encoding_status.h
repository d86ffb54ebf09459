#pragma once

// The encoding state of each stopped screen recording, by the recording's
// output path as text: the recorder writes it while it encodes, the status
// command reads it. Entries stay for the life of the process, so a page may
// still ask about a recording that finished long ago. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"

namespace tavrel_lib::capture::gif {

struct RecordingEncodingStatus {
  enum class State { Encoding, Ready, Cancelled, Failed };
  State state = State::Encoding;
  std::optional<std::uint32_t> current_frame;
  std::optional<std::uint32_t> total_frames;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;

  static RecordingEncodingStatus encoding(std::uint32_t current, std::uint32_t total) {
    return {.state = State::Encoding, .current_frame = current, .total_frames = total};
  }
  static RecordingEncodingStatus ready(std::uint32_t width, std::uint32_t height) {
    return {.state = State::Ready, .width = width, .height = height};
  }
  static RecordingEncodingStatus of(State state) { return {.state = state}; }
};

// {"status": "encoding" | "ready" | "cancelled" | "failed"} followed by
// whichever of "currentFrame", "totalFrames", "width", "height" are set.
std::string to_json_text(const RecordingEncodingStatus& status);
void write_json(tvl_models::json::Writer& w, const RecordingEncodingStatus& status);
std::string describe_json(tvl_models::json::TypeScript& ts, const RecordingEncodingStatus*);

// The process-wide table; the path is matched as exact text.
void set_recording_encoding_status(std::string path, const RecordingEncodingStatus& status);
void forget_recording_encoding_status(std::string_view path);
std::optional<RecordingEncodingStatus> recording_encoding_status(std::string_view path);
// Moves the entry of `path` to encoding (current, total) only while it is
// encoding: a finished state is never overwritten by a late progress step.
void advance_recording_encoding_status(std::string_view path, std::uint32_t current, std::uint32_t total);

}  // namespace tavrel_lib::capture::gif
