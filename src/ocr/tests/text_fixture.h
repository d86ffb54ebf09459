#pragma once

// Pictures of text drawn by pango-view, as a screen shows them: black text
// on white, in a font the machine has (DejaVu Sans, Noto Sans CJK).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tavrel_lib/code/child_process.h"
#include "tvl_image/image_codec.h"
#include "tvl_image/picture.h"

namespace tavrel_lib::ocr::testing {

inline std::filesystem::path render_text(const std::filesystem::path& png, const std::string& text,
                                         const std::string& font) {
  auto run = code::executor::run_child("pango-view",
                                       {"--no-display", "--font=" + font, "--text=" + text, "--margin=24",
                                        "--background=white", "--foreground=black", "--dpi=96", "-o", png.string()},
                                       std::nullopt, code::executor::RunLimits{});
  EXPECT_TRUE(run && run->success) << (run ? run->err : run.error().display());
  return png;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline tvl_image::Picture load_picture(const std::filesystem::path& png) {
  auto picture = tvl_image::load(read_file(png), tvl_image::ImageFormat::Png);
  EXPECT_TRUE(picture.has_value()) << (picture ? "" : picture.error());
  return picture ? *picture : tvl_image::Picture{};
}

}  // namespace tavrel_lib::ocr::testing
