#pragma once

// The one colour table of a GIF this program writes, built a single time
// per file from pixels sampled across its frames: a median cut over a
// 5-6-5 colour histogram, weighted by pixel counts, down to at most 255
// colours, with a lookup table from every 5-6-5 colour key to its palette
// index, so that mapping a pixel is one table read. The table handed to the
// GIF encoder has one more entry, black, whose index (the colour count) the
// writer uses as its transparent index and the lookup never yields.
//
// A built palette never changes: any number of threads may read it at once.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tvl_capture_encode::gif_codec {

// (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3).
constexpr std::uint16_t rgb565_key(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

struct PaletteOptions {
  // Threads that fill the lookup table, this one among them; 0 takes the
  // machine's cores, at most 8. The table is the same whatever the count.
  unsigned threads = 0;
};

class GlobalPalette {
 public:
  // Builds the palette from `samples`, each packed RGB. `max_colors` is held
  // to 2 … 255; fewer colours result when the samples hold fewer distinct
  // 5-6-5 cells. Fails with "Palette sample length is not a multiple of 3"
  // (for any sample) or "No pixels to build a palette from" (no samples,
  // or only empty ones).
  static std::expected<GlobalPalette, std::string> from_rgb_samples(
      std::span<const std::vector<std::uint8_t>> samples, std::uint16_t max_colors,
      PaletteOptions options = {});

  // RGB triples, 1 to 255 of them.
  const std::vector<std::uint8_t>& colors() const { return colors_; }
  std::size_t size() const { return colors_.size() / 3; }
  // Entry k: the index of the colour every pixel of key k maps to.
  const std::array<std::uint8_t, 65536>& lut() const { return lut_; }

  // The GIF's global colour table: the colours, then (0, 0, 0).
  std::vector<std::uint8_t> table() const;

  // One index per whole RGB triple of `rgb`; trailing bytes of a partial
  // triple are ignored.
  std::vector<std::uint8_t> index_map(std::span<const std::uint8_t> rgb) const;
  // The same into `out`, which must hold rgb.size() / 3 bytes.
  void index_map_into(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> out) const;

 private:
  GlobalPalette() = default;

  std::vector<std::uint8_t> colors_;
  std::array<std::uint8_t, 65536> lut_{};
};

}  // namespace tvl_capture_encode::gif_codec
