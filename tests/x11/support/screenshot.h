#pragma once

// What a window shows, kept as a PNG file: the test artefacts that let a
// person see the page a test drove. Include after the X headers.

#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>

namespace tvl_x11_test {

inline bool save_screenshot(Display* dpy, ::Window window, const std::filesystem::path& file) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs)) return false;
  XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      guchar* out = pixels + y * stride + x * 3;
      out[0] = static_cast<guchar>((p >> 16) & 0xff);
      out[1] = static_cast<guchar>((p >> 8) & 0xff);
      out[2] = static_cast<guchar>(p & 0xff);
    }
  }
  XDestroyImage(image);
  std::filesystem::create_directories(file.parent_path());
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

}  // namespace tvl_x11_test
