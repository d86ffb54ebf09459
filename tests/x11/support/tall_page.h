#pragma once

// The tall page the scrolling-capture tests scroll through, the same in
// the window program that shows it and in the tests that compare a
// stitched capture with it: a long document, lines of words (dark blocks of
// hashed widths with a grain of their own) on a light page, never
// periodic, so every scroll position looks different and nothing in it
// looks like a scroll bar. No dependencies beyond the standard library.

#include <cstdint>
#include <vector>

namespace tvl_x11_test {

inline std::uint32_t tall_page_hash(std::uint32_t a, std::uint32_t b, std::uint32_t seed) {
  std::uint32_t h = a * 73856093u ^ b * 19349663u ^ seed * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

// Row `y` of a page `width` wide, as opaque RGBA into `out` (width × 4
// bytes).
inline void tall_page_row(std::uint32_t y, std::uint32_t width, std::uint32_t seed, std::uint8_t* out) {
  constexpr std::uint32_t kPitch = 19;
  const std::uint32_t line = y / kPitch;
  const std::uint32_t in_line = y % kPitch;
  const bool ink_row = in_line >= 3 && in_line < 3 + 11;
  std::uint32_t word = 0;
  std::uint32_t word_end = 8 + tall_page_hash(line, 7, seed) % 40;
  bool in_word = false;
  for (std::uint32_t x = 0; x < width; ++x) {
    if (x >= word_end) {
      in_word = !in_word;
      ++word;
      const std::uint32_t h = tall_page_hash(line, word, seed);
      word_end = x + (in_word ? 8 + h % 48 : 5 + h % 9);
    }
    std::uint8_t v = 246;
    if (ink_row && in_word && x + 16 < width) v = static_cast<std::uint8_t>(30 + tall_page_hash(x / 2, y / 2 + line, seed) % 120);
    std::uint8_t* px = out + std::size_t{x} * 4;
    px[0] = v;
    px[1] = v;
    px[2] = static_cast<std::uint8_t>(v > 200 ? 250 : v + 20);
    px[3] = 255;
  }
}

// Rows `top` … `top + rows` − 1 of the page.
inline std::vector<std::uint8_t> tall_page_rgba(std::uint32_t width, std::uint32_t top, std::uint32_t rows,
                                                std::uint32_t seed = 1) {
  std::vector<std::uint8_t> out(std::size_t{width} * rows * 4);
  for (std::uint32_t y = 0; y < rows; ++y) tall_page_row(top + y, width, seed, out.data() + std::size_t{y} * width * 4);
  return out;
}

}  // namespace tvl_x11_test
