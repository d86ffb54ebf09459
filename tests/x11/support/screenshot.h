#pragma once

// What a window shows, kept as a PNG file (a test artefact) or compared
// between two moments. Include after the X11 headers.

#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <filesystem>
#include <thread>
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

// Saves what the window shows once it has stopped changing: a page draws a
// frame or two after it said it showed something, so three looks a tenth
// of a second apart must be alike (within `limit`; what it shows then is
// saved all the same).
inline bool save_settled_screenshot(Display* dpy, ::Window window, const std::filesystem::path& file,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs)) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<unsigned long> last;
  for (int alike = 0; alike < 2 && std::chrono::steady_clock::now() < deadline;) {
    auto now = window_pixels(dpy, window, 0, 0, attrs.width, attrs.height);
    alike = (!now.empty() && now == last) ? alike + 1 : 0;
    last = std::move(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return save_screenshot(dpy, window, file);
}

}  // namespace tvl_x11_test
