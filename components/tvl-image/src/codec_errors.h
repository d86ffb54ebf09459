#pragma once

// libpng and libjpeg report a fatal error through these, which jump back
// out of the library with its message instead of ending the process.

#include <png.h>

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs <cstdio> first.
#include <jpeglib.h>

namespace tvl_image::detail {

// libpng's error pointer is a buffer of `kPngMessage` chars.
inline constexpr std::size_t kPngMessage = 200;

inline void png_fail(png_structp png, png_const_charp message) {
  std::snprintf(static_cast<char*>(png_get_error_ptr(png)), kPngMessage, "%s", message);
  png_longjmp(png, 1);
}

inline void png_quiet(png_structp, png_const_charp) {}

struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

inline void jpeg_fail(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

inline void jpeg_quiet(j_common_ptr /*cinfo*/, int /*level*/) {}

}  // namespace tvl_image::detail
