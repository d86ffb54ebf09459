#pragma once

// What a window shows, kept as a PNG file (a test artefact) or compared
// between two moments. Include after the X11 headers.

#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <vector>

namespace tvl_x11_test {

// The pixels of a part of `window` as 0xRRGGBB, row by row; empty when the
// window cannot be read (gone, or not mapped).
inline std::vector<unsigned long> window_pixels(Display* dpy, ::Window window, int x, int y, int width,
                                                int height) {
  XImage* image = XGetImage(dpy, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<unsigned long> pixels;
  pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) pixels.push_back(XGetPixel(image, column, row) & 0xffffff);
  }
  XDestroyImage(image);
  return pixels;
}

// Saves what the window shows as a PNG file.
inline bool save_screenshot(Display* dpy, ::Window window, const std::filesystem::path& file) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs)) return false;
  const auto pixels = window_pixels(dpy, window, 0, 0, attrs.width, attrs.height);
  if (pixels.empty()) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
  guchar* out = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(attrs.width) +
                                     static_cast<std::size_t>(x)];
      guchar* at = out + y * stride + x * 3;
      at[0] = static_cast<guchar>((p >> 16) & 0xff);
      at[1] = static_cast<guchar>((p >> 8) & 0xff);
      at[2] = static_cast<guchar>(p & 0xff);
    }
  }
  std::filesystem::create_directories(file.parent_path());
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

}  // namespace tvl_x11_test
