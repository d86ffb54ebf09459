#pragma once

// An image a page holds by number, for menus and tray icons.

#include <expected>
#include <string>
#include <string_view>

#include "shell/context.h"
#include "shell/resources.h"

namespace shell {

struct ImageResource : Resource {
  explicit ImageResource(RgbaImage i) : image(std::move(i)) {}
  const RgbaImage image;
};

// The pixels of an image file's bytes (PNG, JPEG, GIF, ICO and the other
// formats the desktop's image loader reads).
std::expected<RgbaImage, std::string> decode_image(std::string_view bytes);

}  // namespace shell
