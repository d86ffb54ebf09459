#pragma once

// A recorded GIF exported as GIF, animated PNG, MP4 or animated WebP, cut
// to a time range, resampled to a frame rate and scaled. MP4 is made by the
// outside `ffmpeg` program, fed raw RGB frames on its standard input. Every
// call runs on its caller's thread (the commands put it on the blocking
// pool) and touches only its own output file; the locator is safe from any
// thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tvl_capture_encode/image.h"
#include "tvl_models/gif_editor_requests.h"

namespace tavrel_lib::capture::gif_export {

using tvl_capture_encode::RgbFrame;

// Where ffmpeg is: the first program named "ffmpeg" on the search path
// that runs "-version" with status 0, else the first fixed place that
// exists. A find is kept for the life of the locator; a miss is not, so an
// ffmpeg installed later is found by the next call.
class FfmpegLocator {
 public:
  explicit FfmpegLocator(std::vector<std::filesystem::path> fixed_places = {"/opt/homebrew/bin/ffmpeg",
                                                                           "/usr/local/bin/ffmpeg",
                                                                           "/usr/bin/ffmpeg"});
  // The absolute path of the program, or none.
  std::optional<std::filesystem::path> find();

 private:
  const std::vector<std::filesystem::path> fixed_places_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> found_;
};

// The frames whose time span meets (start, end), delays unchanged.
// "Invalid time range: start_time_sec must be < end_time_sec"; "No frames
// in the selected time range".
std::expected<std::vector<RgbFrame>, std::string> slice_frames_by_time(std::vector<RgbFrame> frames, float start,
                                                                       float end);
// The frame rate frames are resampled at: 0 gives 1, above 30 gives 30.
std::uint32_t resample_rate(std::uint32_t fps);
// The frames as seen every 1/f seconds, each lasting 100/f centiseconds;
// one frame when the delays add up to nothing. `frames` is not empty.
std::vector<RgbFrame> resample_frames(std::span<const RgbFrame> frames, std::uint32_t fps);
// The rate an MP4 of these frames plays at so that it lasts as long as
// they do: 100 × n ÷ the delays' sum (a delay of 0 counted as 1), at most
// 30, at least 1.
std::uint32_t rate_from_delays(std::span<const RgbFrame> frames);
// libx264's CRF for an export quality (1 … 30, 0 as 1): 18 … 28.
std::uint32_t mp4_crf(std::uint32_t quality);
// The output size for a scale in percent (0 as 1, at most 400): each side
// rounded down, at least 1 and at most 16,384; for MP4 even and at least 2.
std::pair<std::uint16_t, std::uint16_t> export_size(std::uint16_t width, std::uint16_t height,
                                                    std::optional<std::uint32_t> scale_percent, bool even);
// ffmpeg's arguments for raw RGB frames of width × height (even) on its
// standard input at `rate` frames a second, into an H.264 MP4 at `path`.
std::vector<std::string> ffmpeg_arguments(std::uint32_t width, std::uint32_t height, std::uint32_t rate,
                                          std::uint32_t crf, const std::string& path);

// The frames written as MP4 by `program`: frames of another size are
// resized to the even size first. Standard error is read on a thread of its
// own while the frames go in, so a talkative ffmpeg cannot stall the
// export; the child is always waited for, and ended if this process dies.
// Errors: "Spawn ffmpeg: ", "Write to ffmpeg: ", "Wait ffmpeg: " + the
// system's text; "Invalid frame dimensions"; "ffmpeg exited <status>: " +
// at most 400 bytes of its standard error, cut on a character boundary.
std::expected<void, std::string> write_mp4_with_ffmpeg(const std::filesystem::path& program,
                                                       const std::filesystem::path& output, std::uint16_t width,
                                                       std::uint16_t height, std::span<const RgbFrame> frames,
                                                       std::uint32_t rate, std::uint32_t quality);

// The export itself, for a request whose input and output paths the
// command has checked (`input` canonical, `output` resolved, or none: a
// new "export_<ms>.<ext>" in the captures folder). Answers the path
// written. The decoder's, slicing's, resizing's and writers' errors;
// "ffmpeg-not-found" for MP4 without ffmpeg.
struct ExportJob {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  tvl_models::ExportGifRequest request;
};
std::expected<std::filesystem::path, std::string> export_gif_as(const ExportJob& job,
                                                                const std::filesystem::path& captures_dir,
                                                                FfmpegLocator& ffmpeg);

// Ends every ffmpeg an export started and has not yet seen end (the
// program is stopping); the exports then fail.
void kill_running_ffmpeg();

}  // namespace tavrel_lib::capture::gif_export
