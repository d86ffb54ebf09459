#include <png.h>

#include <cstring>

#include "pasteboard/pasteboard.h"

namespace pasteboard {

std::expected<std::string, PasteboardError> encode_png(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return std::unexpected(PasteboardError{"the image's pixels do not match its size"});
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    return std::unexpected(PasteboardError{std::string("PNG encoding failed: ") + png.message});
  }
  std::string out(size, '\0');
  if (png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    return std::unexpected(PasteboardError{std::string("PNG encoding failed: ") + png.message});
  }
  out.resize(size);
  return out;
}

std::expected<Image, PasteboardError> decode_png(std::string_view data) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, data.data(), data.size()) == 0) {
    return std::unexpected(PasteboardError{std::string("not a readable PNG: ") + png.message});
  }
  png.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = png.width;
  image.height = png.height;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return std::unexpected(PasteboardError{std::string("not a readable PNG: ") + png.message});
  }
  return image;
}

}  // namespace pasteboard
