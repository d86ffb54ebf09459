#include "egl_drivers.h"

#include <EGL/egl.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace shell::gtk {
namespace {

// The EGL loader reads which drivers there are once, at its first call,
// from the files this variable names when it is set.
constexpr const char* kDriverFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";

}  // namespace

void keep_egl_drivers_out() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* before = std::getenv(kDriverFiles);
  const std::optional<std::string> kept = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  // /dev/null reads as no driver file at all. The environment changes for
  // the moment of one call, before the program starts its threads (or, in a
  // test that makes the back end itself, before its first page process).
  ::setenv(kDriverFiles, "/dev/null", 1);
  // The loader's first call: it settles the list of drivers, now empty.
  (void)eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // The web engine's page processes are started after this, with the
  // environment as it was: they find their drivers.
  if (kept) {
    ::setenv(kDriverFiles, kept->c_str(), 1);
  } else {
    ::unsetenv(kDriverFiles);
  }
}

}  // namespace shell::gtk
