#include "size_limits.h"

#include <algorithm>

namespace shell::gtk {

void apply_size_limits(GtkWindow* window, const SizeLimits& limits) {
  GdkGeometry hints{};
  int flags = 0;
  if (!limits.resizable) {
    // The size the program gave, within the limits: the smallest size
    // and the largest alike, so the window manager offers no resizing.
    auto [width, height] = limits.held;
    width = std::max({width, limits.min.first, 1});
    height = std::max({height, limits.min.second, 1});
    if (limits.max.first > 0 && limits.max.second > 0) {
      width = std::min(width, limits.max.first);
      height = std::min(height, limits.max.second);
    }
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    return;
  }
  if (limits.min.first > 0 || limits.min.second > 0) {
    hints.min_width = limits.min.first;
    hints.min_height = limits.min.second;
    flags |= GDK_HINT_MIN_SIZE;
  }
  if (limits.max.first > 0 && limits.max.second > 0) {
    hints.max_width = limits.max.first;
    hints.max_height = limits.max.second;
    flags |= GDK_HINT_MAX_SIZE;
  }
  if (limits.aspect_ratio && *limits.aspect_ratio > 0) {
    // The window manager gets the ratio as a fraction whose terms are 65536
    // and a whole number near 65536 times the ratio (or its inverse). Held
    // to exactly that one rounded ratio, a window's own size falls outside
    // it (600 by 500 is 1.2, sent as 65536/54613) and the window manager
    // takes a pixel off each side, which blurs a pinned picture. A range
    // wider than the rounding's step keeps the size; on a window up to 4096
    // pixels wide it is less than a pixel, so the shape stays too.
    const double ratio = *limits.aspect_ratio;
    const double slack = ratio / 4096 + 2.0 / 65536;
    hints.min_aspect = std::max(ratio - slack, ratio / 2);
    hints.max_aspect = ratio + slack;
    flags |= GDK_HINT_ASPECT;
  }
  gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(flags));
}

}  // namespace shell::gtk
