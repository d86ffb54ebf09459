#pragma once

// Another client's window showing a known pattern, and the RGBA a capture
// of the pattern must give. Include after x11_test_support.h.

#include <X11/Xutil.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tvl_x11_test {

// A colour that differs in each channel from its neighbours', so a swapped
// or shifted byte shows.
inline std::uint32_t pattern(int x, int y) {
  const auto r = static_cast<std::uint32_t>((x * 5 + y) & 0xff);
  const auto g = static_cast<std::uint32_t>((x ^ (y * 3)) & 0xff);
  const auto b = static_cast<std::uint32_t>((x * 3 + y * 7 + 17) & 0xff);
  return (r << 16) | (g << 8) | b;
}

// The pattern's RGBA over a rectangle of the screen, opaque.
inline std::vector<std::uint8_t> expected_rgba(int x, int y, int width, int height) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int row = y; row < y + height; ++row) {
    for (int column = x; column < x + width; ++column) {
      const std::uint32_t p = pattern(column, row);
      out.insert(out.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                             static_cast<std::uint8_t>(p), std::uint8_t{0xff}});
    }
  }
  return out;
}

// Another client's window showing the pattern as its background, which the
// server paints itself whenever the window is exposed. Placed by the window
// manager unless `override_redirect`; the pattern starts at (origin_x,
// origin_y) of the pattern's plane.
class PaintedWindow {
 public:
  PaintedWindow(const std::string& display, int x, int y, int width, int height, bool override_redirect,
                int origin_x, int origin_y)
      : PaintedWindow(display, x, y, width, height, override_redirect, [origin_x, origin_y](int column, int row) {
          return pattern(origin_x + column, origin_y + row);
        }) {}
  // The same with any picture: `colour` gives the 0xRRGGBB of each pixel of
  // the window, from its top-left corner.
  PaintedWindow(const std::string& display, int x, int y, int width, int height, bool override_redirect,
                const std::function<std::uint32_t(int column, int row)>& colour)
      : dpy_(XOpenDisplay(display.c_str())), width_(width), height_(height) {
    const Pixmap pixmap = picture_pixmap(colour);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = pixmap;
    attributes.override_redirect = override_redirect ? True : False;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect,
                            &attributes);
    XFreePixmap(dpy_, pixmap);
    XMapRaised(dpy_, window_);
    XSync(dpy_, False);
  }
  // Shows the pattern from (origin_x, origin_y) of its plane from now on.
  void show_pattern(int origin_x, int origin_y) {
    const Pixmap pixmap =
        picture_pixmap([origin_x, origin_y](int column, int row) { return pattern(origin_x + column, origin_y + row); });
    XSetWindowBackgroundPixmap(dpy_, window_, pixmap);
    XFreePixmap(dpy_, pixmap);
    XClearWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  ~PaintedWindow() {
    if (window_ != 0) XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }
  PaintedWindow(const PaintedWindow&) = delete;
  PaintedWindow& operator=(const PaintedWindow&) = delete;

  ::Window id() const { return window_; }
  bool viewable() const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(dpy_, window_, &attributes) != 0 && attributes.map_state == IsViewable;
  }
  void close() {
    XDestroyWindow(dpy_, window_);
    XSync(dpy_, False);
    window_ = 0;
  }

 private:
  // The window's size of `colour`.
  Pixmap picture_pixmap(const std::function<std::uint32_t(int, int)>& colour) {
    const int screen = DefaultScreen(dpy_);
    const ::Window root = RootWindow(dpy_, screen);
    const auto depth = static_cast<unsigned>(DefaultDepth(dpy_, screen));
    const auto width = static_cast<unsigned>(width_);
    const auto height = static_cast<unsigned>(height_);
    const Pixmap pixmap = XCreatePixmap(dpy_, root, width, height, depth);
    XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, screen), depth, ZPixmap, 0, nullptr, width, height, 32, 0);
    std::vector<char> data(static_cast<std::size_t>(image->bytes_per_line) * height);
    image->data = data.data();
    for (int row = 0; row < height_; ++row) {
      for (int column = 0; column < width_; ++column) XPutPixel(image, column, row, colour(column, row));
    }
    const GC gc = XCreateGC(dpy_, pixmap, 0, nullptr);
    XPutImage(dpy_, pixmap, gc, image, 0, 0, 0, 0, width, height);
    XFreeGC(dpy_, gc);
    image->data = nullptr;
    XDestroyImage(image);
    return pixmap;
  }

  Display* dpy_;
  int width_;
  int height_;
  ::Window window_ = 0;
};

}  // namespace tvl_x11_test
