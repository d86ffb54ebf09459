#pragma once

// The GIF editor's edits: each decodes the whole GIF into full frames,
// changes the list and writes the result as a new GIF, never touching the
// input. The eight frame edits write into the captures folder under their
// prefix ("edit_crop_", "edit_del_", …), the milliseconds and, for a name
// already given out, a suffix; the trim writes where its caller says. Files
// are written under a temporary name and renamed when complete. Each call
// runs to its end on its caller's thread (the commands put it on the
// blocking pool), keeps nothing and touches only its own output, so any
// number may run at once, also on one input.
//
// The paths given here are the canonical ones the commands checked.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tvl_capture_encode/image.h"
#include "tvl_models/gif_editor_requests.h"

namespace tavrel_lib::capture::gif {

using tvl_capture_encode::RgbaImage;
using tvl_capture_encode::RgbFrame;

// The rectangle's pixels, row after row. "Crop region out of bounds" when
// it does not fit the frame (sums without wrap-around) or is empty, or the
// frame holds fewer bytes than its size says.
std::expected<std::vector<std::uint8_t>, std::string> crop_rgb(std::span<const std::uint8_t> rgb, std::uint16_t width,
                                                               std::uint16_t height, std::uint32_t x, std::uint32_t y,
                                                               std::uint32_t crop_width, std::uint32_t crop_height);

// A copy of the frame with `mark` blended in at (x, y): each mark pixel's
// alpha times `opacity` ÷ 255 is its weight; a weight under 1 leaves the
// pixel, parts outside the frame are left out.
std::vector<std::uint8_t> overlay_watermark_rgb(std::span<const std::uint8_t> rgb, std::uint16_t width,
                                                std::uint16_t height, const RgbaImage& mark, std::uint32_t x,
                                                std::uint32_t y, std::uint8_t opacity);

// The watermark's size on a width × height GIF: its longer side
// min(width, height) × scale (at least 1), its aspect kept.
std::pair<std::uint32_t, std::uint32_t> watermark_size(std::uint32_t mark_width, std::uint32_t mark_height,
                                                       std::uint16_t width, std::uint16_t height, float scale);
// Where a w × h watermark's corner goes on a width × height GIF.
std::pair<std::uint32_t, std::uint32_t> watermark_corner(tvl_models::WatermarkPosition position, std::uint32_t w,
                                                         std::uint32_t h, std::uint16_t width, std::uint16_t height);

// A still picture file (PNG, JPEG, … told by its extension) as 8-bit RGBA,
// bounded by tvl_image's pixel limit and a file of at most 256 MiB. Errors
// are the cause alone; the edits put their own prefix before it.
std::expected<RgbaImage, std::string> read_still_image(const std::filesystem::path& path);

// Every edit answers the path it wrote, or an error text: the decoder's
// and the writer's texts unchanged, else the edit's own.

// "Crop region (x, y, w, h) out of bounds WxH".
std::expected<std::filesystem::path, std::string> crop_gif_impl(const std::filesystem::path& input,
                                                                const std::filesystem::path& captures_dir,
                                                                std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                                                std::uint32_t height);
// Indices naming no frame are ignored; "Cannot delete all frames".
std::expected<std::filesystem::path, std::string> delete_gif_frames_impl(const std::filesystem::path& input,
                                                                         const std::filesystem::path& captures_dir,
                                                                         const std::set<std::uint64_t>& indices);
// The image, alpha dropped and stretched to the GIF's size, at `index` (the
// frame count appends). "insert_at_index I out of range 0..N"; "Open image:
// " + the cause.
std::expected<std::filesystem::path, std::string> insert_gif_frame_impl(const std::filesystem::path& input,
                                                                        const std::filesystem::path& image,
                                                                        const std::filesystem::path& captures_dir,
                                                                        std::uint64_t index, std::uint16_t delay_cs);
// "order length L must equal frame count N"; "order must be a permutation
// of 0..frame_count".
std::expected<std::filesystem::path, std::string> reorder_gif_frames_impl(const std::filesystem::path& input,
                                                                          std::span<const std::uint32_t> order,
                                                                          const std::filesystem::path& captures_dir);
// The copy right after the frame, with `delay_cs` or the frame's own.
// "frame_index I out of range 0..N".
std::expected<std::filesystem::path, std::string> duplicate_gif_frame_impl(const std::filesystem::path& input,
                                                                           const std::filesystem::path& captures_dir,
                                                                           std::uint64_t index,
                                                                           std::optional<std::uint16_t> delay_cs);
// A delay of 0 becomes 1. "delays_centisec length L must equal frame count N".
std::expected<std::filesystem::path, std::string> set_gif_frame_delays_impl(const std::filesystem::path& input,
                                                                            std::span<const std::uint16_t> delays_cs,
                                                                            const std::filesystem::path& captures_dir);
// `scale` already held to 0.05 … 1. "Open watermark: " + the cause.
std::expected<std::filesystem::path, std::string> add_gif_image_watermark_impl(
    const std::filesystem::path& input, const std::filesystem::path& mark, const std::filesystem::path& captures_dir,
    float scale, tvl_models::WatermarkPosition position, std::uint8_t opacity);
std::expected<std::filesystem::path, std::string> apply_gif_effect_impl(const std::filesystem::path& input,
                                                                        const std::filesystem::path& captures_dir,
                                                                        tvl_models::GifEffectType effect);

// The frames on screen at some moment strictly inside (start, end),
// whole, optionally resampled at `fps` (1 … 30) from `start` and scaled
// (1 … 400 %), written to `output` with `max_colors`. The caller has
// refused a negative or empty range. "GIF has no frames"; "end_time_sec E
// exceeds GIF duration D.DD"; "No frames in the selected time range".
struct TrimJob {
  std::filesystem::path input;
  std::filesystem::path output;
  std::optional<std::uint32_t> scale_percent;
  float start_sec = 0;
  float end_sec = 0;
  std::optional<std::uint32_t> output_fps;
  std::uint16_t max_colors = 255;
};
std::expected<std::filesystem::path, std::string> trim_gif_impl(const TrimJob& job);

// The frames a trim keeps and writes (steps apart from the file, for the
// tests): those on screen inside (start, end), each for as long as it is
// there, resampled when `fps` is set.
std::expected<std::vector<RgbFrame>, std::string> trim_frames(std::vector<RgbFrame> frames, float start, float end,
                                                              std::optional<std::uint32_t> fps);

// The default name of a trim: "trim_<ms>_<start>s_<end>s.gif", the times
// to the nearest tenth (a tie to the even digit), unique as
// unique_output_path makes it.
std::filesystem::path default_trim_path(const std::filesystem::path& captures_dir, float start, float end,
                                        const std::function<std::chrono::system_clock::time_point()>& wall);

// Runs `work`, turning an exception it ends with into `prefix` + what it
// says, so that a failed edit is answered and the program goes on.
std::expected<std::filesystem::path, std::string> run_edit_task(
    std::string_view prefix, const std::function<std::expected<std::filesystem::path, std::string>()>& work);

}  // namespace tavrel_lib::capture::gif
