#pragma once

// One connection to the X server whose errors come back to the request
// that caused them instead of to the process-wide error handler (whose
// default ends the process, and which GTK owns in the program).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <expected>
#include <memory>
#include <string>

#include "pixgrab/pixels.h"

namespace pixgrab::x11 {

class Connection {
 public:
  // Fails with a text naming the display.
  static std::expected<std::unique_ptr<Connection>, std::string> open(const std::string& name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return dpy_; }
  ::Window root() const { return DefaultRootWindow(dpy_); }

  // Forgets earlier errors; `failed` then says whether a request since
  // failed. Requests that wait for no reply are checked only after a sync.
  void clear_error();
  bool failed(bool sync = false);

 private:
  explicit Connection(Display* dpy) : dpy_(dpy) {}
  Display* dpy_;
};

// The packed RGBA of a 32-bit ZPixmap image; fails on any other layout.
std::expected<Image, std::string> to_rgba(const XImage& image, bool has_alpha, ConversionPool* pool);

}  // namespace pixgrab::x11
