#pragma once

// Owned connections to an X display.

#include <cstdlib>
#include <memory>
#include <string>

#include "x11/xlib.h"

namespace keyhook::x11 {

struct DisplayCloser {
  void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A new connection; empty `name` means $DISPLAY. Null when the display
// cannot be reached.
inline DisplayPtr open_display(const std::string& name) {
  return DisplayPtr(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

// Whether the display offers the extension. Asked first because the
// extensions' own version queries complain on standard error when it is
// missing.
inline bool has_extension(Display* display, const char* name) {
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  return XQueryExtension(display, name, &opcode, &first_event, &first_error) != 0;
}

// The display name for log lines.
inline std::string display_label(const std::string& name) {
  if (!name.empty()) return name;
  const char* env = std::getenv("DISPLAY");
  return env != nullptr ? env : "(no DISPLAY)";
}

}  // namespace keyhook::x11
