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
    hints.min_aspect = hints.max_aspect = *limits.aspect_ratio;
    flags |= GDK_HINT_ASPECT;
  }
  gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(flags));
}

}  // namespace shell::gtk
