#pragma once

// A window of the in-memory desktop, as the capture's window tests lay
// them out.

#include <cstdint>
#include <string>

#include "desktop/desktop.h"

namespace tavrel_lib::capture {

inline desktop::WindowFrame frame(std::uint64_t id, std::string title, std::int32_t x, std::int32_t y, std::int32_t w,
                                  std::int32_t h, std::int32_t pid = 100, std::string app = "Editor") {
  desktop::WindowFrame f;
  f.id = id;
  f.pid = pid;
  f.app_name = std::move(app);
  f.title = std::move(title);
  f.x = x;
  f.y = y;
  f.width = w;
  f.height = h;
  return f;
}

}  // namespace tavrel_lib::capture
