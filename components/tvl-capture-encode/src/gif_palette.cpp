#include "tvl_capture_encode/gif_palette.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <system_error>
#include <thread>

namespace tvl_capture_encode::gif_codec {
namespace {

struct ColorCell {
  std::uint32_t weight = 0;
  std::array<std::uint8_t, 3> mean{};
};

struct Box {
  std::size_t start = 0;
  std::size_t end = 0;
};

std::uint64_t box_weight(const std::vector<ColorCell>& cells, const Box& box) {
  std::uint64_t total = 0;
  for (std::size_t i = box.start; i < box.end; ++i) total += cells[i].weight;
  return total;
}

// The channel a box would be cut along and its score; score 0 when the box
// cannot be cut.
struct Cut {
  int channel = 0;
  std::uint64_t score = 0;
};

Cut best_cut(const std::vector<ColorCell>& cells, const Box& box) {
  if (box.end - box.start < 2) return {};
  std::array<int, 3> lo{255, 255, 255};
  std::array<int, 3> hi{0, 0, 0};
  for (std::size_t i = box.start; i < box.end; ++i) {
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min<int>(lo[c], cells[i].mean[c]);
      hi[c] = std::max<int>(hi[c], cells[i].mean[c]);
    }
  }
  const int rr = hi[0] - lo[0];
  const int rg = hi[1] - lo[1];
  const int rb = hi[2] - lo[2];
  // Ties go to red over green, and to red or green over blue.
  int channel = 0;
  if (rb > rr && rb > rg) {
    channel = 2;
  } else if (rg > rr) {
    channel = 1;
  }
  const int range = hi[channel] - lo[channel];
  if (range == 0) return {};
  return {channel, static_cast<std::uint64_t>(range) * box_weight(cells, box)};
}

void fill_lut(const std::vector<std::uint8_t>& colors, std::array<std::uint8_t, 65536>& lut, std::uint32_t from,
              std::uint32_t to) {
  const std::size_t n = colors.size() / 3;
  for (std::uint32_t k = from; k < to; ++k) {
    const int r5 = static_cast<int>(k >> 11);
    const int g6 = static_cast<int>((k >> 5) & 63);
    const int b5 = static_cast<int>(k & 31);
    const int red = (r5 << 3) | (r5 >> 2);
    const int green = (g6 << 2) | (g6 >> 4);
    const int blue = (b5 << 3) | (b5 >> 2);
    int best = std::numeric_limits<int>::max();
    std::size_t best_index = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int dr = red - colors[3 * i];
      const int dg = green - colors[3 * i + 1];
      const int db = blue - colors[3 * i + 2];
      const int d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
      if (d < best) {
        best = d;
        best_index = i;
      }
    }
    lut[k] = static_cast<std::uint8_t>(best_index);
  }
}

unsigned thread_count(unsigned asked) {
  if (asked != 0) return asked;
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

}  // namespace

std::expected<GlobalPalette, std::string> GlobalPalette::from_rgb_samples(
    std::span<const std::vector<std::uint8_t>> samples, std::uint16_t max_colors, PaletteOptions options) {
  const std::size_t target = std::clamp<std::size_t>(max_colors, 2, 255);

  // Four counters a cell: pixels, then the red, green and blue sums.
  std::vector<std::array<std::uint32_t, 4>> histogram(65536);
  bool counted = false;
  for (const auto& sample : samples) {
    if (sample.size() % 3 != 0) return std::unexpected(std::string("Palette sample length is not a multiple of 3"));
    for (std::size_t i = 0; i + 2 < sample.size(); i += 3) {
      auto& cell = histogram[rgb565_key(sample[i], sample[i + 1], sample[i + 2])];
      cell[0] += 1;
      cell[1] += sample[i];
      cell[2] += sample[i + 1];
      cell[3] += sample[i + 2];
      counted = true;
    }
  }
  if (!counted) return std::unexpected(std::string("No pixels to build a palette from"));

  std::vector<ColorCell> cells;
  for (const auto& cell : histogram) {
    if (cell[0] == 0) continue;
    cells.push_back({cell[0],
                     {static_cast<std::uint8_t>(cell[1] / cell[0]), static_cast<std::uint8_t>(cell[2] / cell[0]),
                      static_cast<std::uint8_t>(cell[3] / cell[0])}});
  }
  histogram = {};

  std::vector<Box> boxes{{0, cells.size()}};
  while (boxes.size() < target) {
    std::size_t chosen = boxes.size();
    Cut chosen_cut;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      const Cut cut = best_cut(cells, boxes[b]);
      if (cut.score > chosen_cut.score) {
        chosen = b;
        chosen_cut = cut;
      }
    }
    if (chosen == boxes.size()) break;
    const Box box = boxes[chosen];
    const int channel = chosen_cut.channel;
    std::stable_sort(cells.begin() + static_cast<std::ptrdiff_t>(box.start),
                     cells.begin() + static_cast<std::ptrdiff_t>(box.end),
                     [channel](const ColorCell& a, const ColorCell& b) { return a.mean[channel] < b.mean[channel]; });
    const std::uint64_t total = box_weight(cells, box);
    std::uint64_t running = 0;
    std::size_t split = box.end;
    for (std::size_t i = box.start; i < box.end; ++i) {
      running += cells[i].weight;
      if (2 * running >= total) {
        split = i + 1;
        break;
      }
    }
    split = std::clamp(split, box.start + 1, box.end - 1);
    boxes[chosen] = {box.start, split};
    boxes.push_back({split, box.end});
  }

  GlobalPalette palette;
  palette.colors_.reserve(boxes.size() * 3);
  for (const Box& box : boxes) {
    const std::uint64_t total = box_weight(cells, box);
    for (int c = 0; c < 3; ++c) {
      std::uint64_t sum = 0;
      for (std::size_t i = box.start; i < box.end; ++i) sum += std::uint64_t{cells[i].weight} * cells[i].mean[c];
      palette.colors_.push_back(static_cast<std::uint8_t>((sum + total / 2) / total));
    }
  }

  // Every key reads only the colours and writes only its own entry, so the
  // split needs no lock and gives the same table for any thread count.
  const unsigned threads = thread_count(options.threads);
  const std::uint32_t slice = (65536 + threads - 1) / threads;
  std::uint32_t left_over = 65536;  // from where this thread fills the rest itself
  {
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
      const std::uint32_t from = t * slice;
      if (from >= 65536) break;
      const std::uint32_t to = std::min<std::uint32_t>(from + slice, 65536);
      try {
        helpers.emplace_back([&palette, from, to] { fill_lut(palette.colors_, palette.lut_, from, to); });
      } catch (const std::system_error&) {
        left_over = from;  // no thread to be had
        break;
      }
    }
    fill_lut(palette.colors_, palette.lut_, 0, std::min<std::uint32_t>(slice, 65536));
    if (left_over < 65536) fill_lut(palette.colors_, palette.lut_, left_over, 65536);
  }
  return palette;
}

std::vector<std::uint8_t> GlobalPalette::table() const {
  std::vector<std::uint8_t> out = colors_;
  out.insert(out.end(), {0, 0, 0});
  return out;
}

std::vector<std::uint8_t> GlobalPalette::index_map(std::span<const std::uint8_t> rgb) const {
  std::vector<std::uint8_t> out(rgb.size() / 3);
  index_map_into(rgb, out);
  return out;
}

void GlobalPalette::index_map_into(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> out) const {
  const std::size_t n = std::min(rgb.size() / 3, out.size());
  const std::uint8_t* p = rgb.data();
  for (std::size_t i = 0; i < n; ++i, p += 3) out[i] = lut_[rgb565_key(p[0], p[1], p[2])];
}

}  // namespace tvl_capture_encode::gif_codec
