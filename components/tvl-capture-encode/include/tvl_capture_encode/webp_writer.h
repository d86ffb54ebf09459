#pragma once

// Animated WebP through libwebp's animation encoder: lossy frames at the
// quality a level maps to, method 4, looping forever, each frame lasting
// its own delay (timestamps are the running sum of the delays in
// milliseconds, and the end is announced after the last frame's delay). The
// whole file is built in memory first; only then is it written, under a
// temporary name renamed into place, so a failure leaves nothing at `path`
// and a file already there stays. Runs on the caller's thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "tvl_capture_encode/image.h"

namespace tvl_capture_encode::webp {

// libwebp's quality for an export's quality level, lower being better:
// 0 and 1 give 100, 10 gives 69, 30 and above give 0.
float quality_for_level(std::uint32_t level);

// Errors: "No frames to encode"; "Frame size mismatch" (every frame is
// checked before any is encoded); "WebP config init failed"; "Invalid WebP
// config"; "WebP anim encoder options init failed"; "WebP anim encoder
// alloc failed" (also for a width or height of 0); "WebPPicture init
// failed"; "WebPPictureImportRGB failed"; libwebp's own text (or "unknown
// WebP anim encoder error") when a frame, the end or the assembly is
// refused; "Create: " or "Write: " + the system's text.
std::expected<void, std::string> write_rgb_animated_webp(const std::filesystem::path& path, std::uint16_t width,
                                                         std::uint16_t height, std::span<const RgbFrame> frames,
                                                         std::uint32_t quality_level);

}  // namespace tvl_capture_encode::webp
