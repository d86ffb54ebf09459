#include "frames.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace capture_test {

RgbaImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = 255;
  }
  return image;
}

RgbaImage document_page(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  RgbaImage page = solid(width, height, 250, 250, 247);
  std::mt19937 random(seed);
  const auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t v, std::uint8_t tint) {
    std::uint8_t* p = &page.pixels[(std::size_t{y} * width + x) * 4];
    p[0] = v;
    p[1] = static_cast<std::uint8_t>(std::min(255, v + tint / 2));
    p[2] = static_cast<std::uint8_t>(std::min(255, v + tint));
  };
  std::uint32_t y = 6;
  while (y + 20 < height) {
    const std::uint32_t kind = random() % 10;
    const std::uint32_t line_height = kind == 0 ? 18 : 9 + random() % 4;
    if (kind == 1) {
      // A rule across the page.
      for (std::uint32_t x = 8; x + 8 < width; ++x) put(x, y, 190, 0);
      y += 6 + random() % 10;
      continue;
    }
    std::uint32_t x = 10 + random() % 30;
    const std::uint8_t ink = static_cast<std::uint8_t>(20 + random() % 90);
    const std::uint8_t tint = static_cast<std::uint8_t>(random() % 60);
    while (x + 12 < width) {
      const std::uint32_t word = 8 + random() % (kind == 0 ? 60 : 40);
      for (std::uint32_t wx = x; wx < std::min(width - 4, x + word); ++wx) {
        // Letters: strokes of varied height and gaps, so that rows differ.
        if (random() % 5 == 0) continue;
        const std::uint32_t top = y + random() % 3;
        const std::uint32_t bottom = y + line_height - random() % 3;
        for (std::uint32_t wy = top; wy < bottom && wy < height; ++wy) {
          if (random() % 7 != 0) put(wx, wy, static_cast<std::uint8_t>(ink + random() % 40), tint);
        }
      }
      x += word + 6 + random() % 8;
    }
    y += line_height + 4 + random() % 8;
  }
  return page;
}

RgbaImage softened(const RgbaImage& image) {
  RgbaImage out = image;
  const auto at = [&](const RgbaImage& img, std::int64_t x, std::int64_t y, int c) {
    x = std::clamp<std::int64_t>(x, 0, img.width - 1);
    y = std::clamp<std::int64_t>(y, 0, img.height - 1);
    return int{img.pixels[(static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4 + c]};
  };
  RgbaImage across = image;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        across.pixels[(std::size_t{y} * image.width + x) * 4 + c] =
            static_cast<std::uint8_t>((at(image, x - 1, y, c) + 2 * at(image, x, y, c) + at(image, x + 1, y, c) + 2) / 4);
      }
    }
  }
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        out.pixels[(std::size_t{y} * image.width + x) * 4 + c] =
            static_cast<std::uint8_t>((at(across, x, y - 1, c) + 2 * at(across, x, y, c) + at(across, x, y + 1, c) + 2) / 4);
      }
    }
  }
  return out;
}

RgbaImage view_of(const RgbaImage& page, double offset, std::uint32_t extent, bool vertical) {
  const std::uint32_t width = vertical ? page.width : extent;
  const std::uint32_t height = vertical ? extent : page.height;
  RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  const std::uint32_t page_extent = vertical ? page.height : page.width;
  const double base = std::floor(offset);
  const double t = offset - base;
  for (std::uint32_t line = 0; line < extent; ++line) {
    const auto l0 = static_cast<std::uint32_t>(std::min<double>(base + line, page_extent - 1));
    const std::uint32_t l1 = std::min(l0 + 1, page_extent - 1);
    const std::uint32_t breadth = vertical ? width : height;
    for (std::uint32_t c = 0; c < breadth; ++c) {
      const std::size_t a = vertical ? (std::size_t{l0} * page.width + c) * 4 : (std::size_t{c} * page.width + l0) * 4;
      const std::size_t b = vertical ? (std::size_t{l1} * page.width + c) * 4 : (std::size_t{c} * page.width + l1) * 4;
      const std::size_t o = vertical ? (std::size_t{line} * width + c) * 4 : (std::size_t{c} * width + line) * 4;
      for (int k = 0; k < 4; ++k) {
        out.pixels[o + k] =
            static_cast<std::uint8_t>(std::lround(page.pixels[a + k] * (1 - t) + page.pixels[b + k] * t));
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> rgb_of(const RgbaImage& image) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(image.pixels.size() / 4 * 3);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) rgb.insert(rgb.end(), &image.pixels[i], &image.pixels[i + 3]);
  return rgb;
}

std::vector<RgbFrame> coloured_frames(std::uint32_t width, std::uint32_t height, std::size_t count,
                                      std::uint16_t delay_cs) {
  std::vector<RgbFrame> frames;
  for (std::size_t i = 0; i < count; ++i) {
    const auto level = static_cast<std::uint8_t>(i * 37 % 256);
    const auto other = static_cast<std::uint8_t>(255 - i * 23 % 256);
    RgbFrame frame;
    frame.rgb.resize(std::size_t{width} * height * 3);
    for (std::size_t p = 0; p < frame.rgb.size(); p += 3) {
      frame.rgb[p] = level;
      frame.rgb[p + 1] = other;
      frame.rgb[p + 2] = static_cast<std::uint8_t>(level ^ 0x55);
    }
    frame.delay_cs = delay_cs;
    frames.push_back(std::move(frame));
  }
  return frames;
}

ProgramRun run_program(const std::vector<std::string>& argv) {
  tvl_testing::TempDir dir;
  const auto out = dir / "output";
  tvl_testing::ChildProcess child(argv, {.output_file = out.string()});
  ProgramRun run;
  if (const auto code = child.wait_for(std::chrono::seconds(120))) run.exit_code = *code;
  run.output = tvl_testing::read_file(out);
  return run;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace capture_test
