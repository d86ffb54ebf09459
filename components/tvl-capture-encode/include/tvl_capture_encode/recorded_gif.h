#pragma once

// A stopped recording's frame files (raw_frames.h) encoded into one looping
// GIF, with the writer's palette, changed rectangles and folding of equal
// frames (gif_writer.h). Frames are read one at a time, so memory does not
// grow with the recording's length; a frame's delay comes from the frame
// rate. Runs on the caller's thread; the callbacks are called on it too.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace tvl_capture_encode::gif_codec {

struct EncodeProgress {
  // Asked before every frame is read; true stops the encoding there. Empty:
  // it cannot be stopped. A stop asked for while the palette is built takes
  // effect before the first frame.
  std::function<bool()> cancelled;
  // Told (i + 1, total_frames) before frame i is read. Empty: nobody asks.
  std::function<void(std::uint32_t current, std::uint32_t total)> on_progress;
  std::uint32_t total_frames = 0;
};

struct RecordingGifStats {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frames_written = 0;  // GIF frames in the file
  std::uint32_t frames_merged = 0;   // input frames folded into the one before
  bool cancelled = false;            // then both counts are 0 and no file was left

  friend bool operator==(const RecordingGifStats&, const RecordingGifStats&) = default;
};

// Encodes frames 0 … frame_count − 1 of `frames_dir` (width × height) into
// `output`. The palette comes from frames 0, s, 2s, … (s = count / 8 from 8
// frames on, else 1) and from the pixels each frame changes from the one
// before (at most 320,000 over the recording, 64 a frame at least, so that
// what shows for a few frames only keeps its colours); a frame that cannot
// be read is skipped there. Every frame is read for it first. The
// file is written under a temporary name and renamed into place when
// complete; on an error or a cancel nothing is left at `output`, and a file
// already there stays. Errors: "No frames to encode"; "No readable frames to
// build a palette from"; "Zero-sized frame"; the palette's own; "Failed to
// create file: " + the system's text; "Failed to create encoder: ", "Failed
// to set repeat: ", "Failed to write frame: " + the cause; a frame's read
// error as raw_frames.h gives it; "Frame length N != WxHx3". A cancel is
// not an error.
std::expected<RecordingGifStats, std::string> encode_raw_frames_to_gif(
    const std::filesystem::path& output, const std::filesystem::path& frames_dir, std::uint32_t frame_count,
    std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint16_t max_colors,
    const EncodeProgress& progress);

}  // namespace tvl_capture_encode::gif_codec
