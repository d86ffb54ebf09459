#pragma once

// Another client's window showing black text on white, drawn by pango-view
// in DejaVu Sans: a screen with words on it for text recognition to read.
// Include after x11_test_support.h (or person.h).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "pasteboard/pasteboard.h"
#include "painted_window.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"

namespace tvl_x11_test {

// `text` drawn at 40 points into `png`, decoded; an empty image when
// pango-view failed.
inline pasteboard::Image draw_text(const std::filesystem::path& png, const std::string& text) {
  tvl_testing::ChildProcess draw({"pango-view", "--no-display", "--font=DejaVu Sans 40", "--text=" + text,
                                  "--margin=30", "--background=white", "--foreground=black", "-o", png.string()});
  if (draw.wait_for(std::chrono::seconds(30)) != 0) return {};
  return pasteboard::decode_png(tvl_testing::read_file(png)).value_or(pasteboard::Image{});
}

// A white window `width` × `height` at (x, y) with `text` (as `draw_text`
// gives it) 40 pixels in from its top-left corner.
inline std::unique_ptr<PaintedWindow> text_picture_window(const std::string& display, const pasteboard::Image& text,
                                                          int x, int y, int width, int height,
                                                          bool override_redirect) {
  return std::make_unique<PaintedWindow>(
      display, x, y, width, height, override_redirect, [text](int column, int row) -> std::uint32_t {
        const int tx = column - 40;
        const int ty = row - 40;
        if (tx < 0 || ty < 0 || tx >= static_cast<int>(text.width) || ty >= static_cast<int>(text.height)) {
          return 0xffffff;
        }
        const std::size_t at = (static_cast<std::size_t>(ty) * text.width + static_cast<std::size_t>(tx)) * 4;
        return (std::uint32_t{text.rgba[at]} << 16) | (std::uint32_t{text.rgba[at + 1]} << 8) | text.rgba[at + 2];
      });
}

}  // namespace tvl_x11_test
