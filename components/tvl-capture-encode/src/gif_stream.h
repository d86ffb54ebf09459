#pragma once

// The GIF89a stream over giflib, and the frame loop every GIF writer of the
// library shares: palette indices, the changed rectangle against the kept
// picture, equal frames folded into the one before them, and each frame
// written one step late, when its delay is final. A frame is compressed as
// soon as it is built, so only its compressed bytes wait for the delay.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output_file.h"
#include "tvl_capture_encode/gif_palette.h"

namespace tvl_capture_encode::detail {

class GifStream {
 public:
  // Writes the header, the logical screen and the global colour `table`
  // (RGB triples, padded here to a power of two). "Failed to create
  // encoder: " + the cause.
  static std::expected<std::unique_ptr<GifStream>, std::string> open(OutputFile& file, std::uint16_t width,
                                                                     std::uint16_t height,
                                                                     std::span<const std::uint8_t> table);
  ~GifStream();
  GifStream(const GifStream&) = delete;
  GifStream& operator=(const GifStream&) = delete;

  // The NETSCAPE2.0 extension with a loop count of 0. "Failed to set
  // repeat: " + the cause.
  std::expected<void, std::string> loop_forever();

  // The image descriptor and LZW data of a rectangle, not yet written.
  // `indices` (width × height) may be changed by the compressor.
  std::expected<std::vector<std::uint8_t>, std::string> compress(std::uint16_t left, std::uint16_t top,
                                                                 std::uint16_t width, std::uint16_t height,
                                                                 std::span<std::uint8_t> indices);

  // A graphic control extension (disposal 1, no user input, the delay and
  // the transparent index if any), then a compressed image. "Failed to
  // write frame: " + the cause.
  std::expected<void, std::string> write_frame(const std::vector<std::uint8_t>& image, std::uint16_t delay_cs,
                                               std::optional<std::uint8_t> transparent);

  // The trailer. "Failed to write frame: " + the cause.
  std::expected<void, std::string> finish();

  struct Sink;  // giflib's output target, reached from its callback

 private:
  explicit GifStream(std::unique_ptr<Sink> sink);
  std::string cause(int giflib_error) const;

  std::unique_ptr<Sink> sink_;
  void* gif_ = nullptr;  // GifFileType
};

class GifFrameLoop {
 public:
  GifFrameLoop(GifStream& stream, const gif_codec::GlobalPalette& palette, std::uint16_t width,
               std::uint16_t height);

  // One frame of packed RGB. "Frame length N != WxHx3" for a frame of
  // the wrong length.
  std::expected<void, std::string> add(std::span<const std::uint8_t> rgb, std::uint16_t delay_cs);
  // Writes the frame still waiting for its delay.
  std::expected<void, std::string> finish();

  std::uint32_t frames_written() const { return written_; }
  std::uint32_t frames_merged() const { return merged_; }

 private:
  std::expected<void, std::string> flush_pending();

  GifStream& stream_;
  const gif_codec::GlobalPalette& palette_;
  std::uint16_t width_;
  std::uint16_t height_;
  std::uint8_t transparent_;
  std::vector<std::uint8_t> previous_;
  std::vector<std::uint8_t> current_;
  bool have_previous_ = false;
  std::optional<std::vector<std::uint8_t>> pending_;
  std::optional<std::uint8_t> pending_transparent_;
  std::uint32_t pending_delay_ = 0;
  std::uint32_t written_ = 0;
  std::uint32_t merged_ = 0;
};

}  // namespace tvl_capture_encode::detail
