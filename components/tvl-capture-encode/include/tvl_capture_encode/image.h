#pragma once

// The pictures the encoders and the alignment pass around. An RGBA picture
// is rows from the top, pixels from the left, four bytes a pixel (red,
// green, blue, alpha) and no padding between rows; an animation frame is
// the same without alpha, three bytes a pixel. Plain values, no locks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tvl_capture_encode {

// A picture that is only read. `pixels` holds at least width × height × 4
// bytes; the operations that take a view read no further than the rows the
// bytes hold, so a short buffer reads as a shorter picture, never past its
// end.
struct RgbaView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;

  // The rows `pixels` really holds: at most `height`.
  std::uint32_t rows_held() const {
    if (width == 0) return height;
    const std::size_t row = std::size_t{width} * 4;
    const std::size_t rows = pixels.size() / row;
    return rows < height ? static_cast<std::uint32_t>(rows) : height;
  }
};

// A picture drawn into in place (the overlays); the same layout.
struct RgbaCanvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<std::uint8_t> pixels;
};

// A picture the library made and hands over.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  RgbaView view() const { return {width, height, pixels}; }
  RgbaCanvas canvas() { return {width, height, pixels}; }
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// One animation frame: `rgb` is width × height × 3 bytes for the size its
// file or caller states, `delay_cs` how long it shows, in hundredths of a
// second.
struct RgbFrame {
  std::vector<std::uint8_t> rgb;
  std::uint16_t delay_cs = 0;

  friend bool operator==(const RgbFrame&, const RgbFrame&) = default;
};

}  // namespace tvl_capture_encode
