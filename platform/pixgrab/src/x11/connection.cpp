#include "connection.h"

// Xlib's extension hooks (XAddExtension, XESetError) and its wire error.
#include <X11/Xlibint.h>

namespace pixgrab::x11 {
namespace {

// The code of the last error of a request on this thread. Each connection
// is used by one thread at a time under its owner's lock, and an error
// reaches the hook on the thread that waits for the request's reply.
thread_local int t_last_error = 0;

int keep_error(Display* /*dpy*/, xError* error, XExtCodes* /*codes*/, int* result) {
  t_last_error = error->errorCode;
  *result = 0;
  return True;  // handled: the process-wide handler never sees it
}

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const std::string& name) {
  Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (dpy == nullptr) {
    return std::unexpected("cannot open the X display " + (name.empty() ? std::string("$DISPLAY") : name));
  }
  // Every extension's error hook of a connection is asked about each of
  // its errors; one of our own keeps them all.
  XExtCodes* codes = XAddExtension(dpy);
  if (codes == nullptr) {
    XCloseDisplay(dpy);
    return std::unexpected(std::string("cannot watch the X display's errors"));
  }
  XESetError(dpy, codes->extension, keep_error);
  return std::unique_ptr<Connection>(new Connection(dpy));
}

Connection::~Connection() { XCloseDisplay(dpy_); }

void Connection::clear_error() { t_last_error = 0; }

bool Connection::failed(bool sync) {
  if (sync) XSync(dpy_, False);
  return t_last_error != 0;
}

std::expected<Image, std::string> to_rgba(const XImage& image, bool has_alpha, ConversionPool* pool) {
  if (image.format != ZPixmap || image.bits_per_pixel != 32 || image.byte_order != LSBFirst ||
      image.red_mask != 0xff0000 || image.green_mask != 0xff00 || image.blue_mask != 0xff) {
    return std::unexpected(std::string("Unsupported pixel format of the X image"));
  }
  if (image.width <= 0 || image.height <= 0 || image.bytes_per_line <= 0 || image.data == nullptr) {
    return std::unexpected(std::string("Empty image"));
  }
  const auto bytes_per_line = static_cast<std::size_t>(image.bytes_per_line);
  const auto height = static_cast<std::size_t>(image.height);
  return bgrx_to_rgba({.data = {reinterpret_cast<const std::uint8_t*>(image.data), bytes_per_line * height},
                       .width = static_cast<std::uint32_t>(image.width),
                       .height = static_cast<std::uint32_t>(image.height),
                       .bytes_per_line = bytes_per_line,
                       .opaque = !has_alpha},
                      pool);
}

}  // namespace pixgrab::x11
