#pragma once

// GIF files taken apart and made by hand with giflib, for the tests: what
// the writer put into each image (position, size, control block, indices,
// the loop extension), and files shaped as a test needs them (disposal
// methods, transparency, frames off the screen, interlacing, a crafted
// header) for the decoder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace capture_test {

struct GifImage {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int disposal = -1;        // -1: no control block
  int delay_cs = 0;
  int transparent = -1;     // -1: none
  bool user_input = false;
  bool interlaced = false;
  bool local_colors = false;
  std::vector<std::uint8_t> indices;
};

struct GifFile {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> global_colors;  // RGB triples, as many as the table holds
  std::optional<int> loop_count;            // from NETSCAPE2.0
  std::vector<GifImage> images;
};

// The whole file read with giflib; an error text when it cannot be.
std::optional<GifFile> inspect_gif(const std::filesystem::path& path, std::string* error = nullptr);

// An image to write: indices into the global table (or its own).
struct HandImage {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> indices;
  int disposal = 1;
  int delay_cs = 10;
  int transparent = -1;
  bool interlaced = false;
  std::vector<std::uint8_t> local_colors;  // empty: the global table
  bool control_block = true;
};

// Writes a GIF89a by hand: the screen, a global table (padded to a power of
// two) and the images; false when giflib refuses.
bool write_hand_gif(const std::filesystem::path& path, int width, int height,
                    const std::vector<std::uint8_t>& global_colors, const std::vector<HandImage>& images);

}  // namespace capture_test
