#include "size_limits.h"

#include <algorithm>

namespace shell::gtk {

void apply_size_limits(GtkWindow* window, bool resizable, std::pair<int, int> held, std::pair<int, int> min,
                       std::pair<int, int> max, std::optional<double> aspect) {
  GdkGeometry hints{};
  int flags = 0;
  if (!resizable) {
    // The size the program gave, within the limits: the smallest size
    // and the largest alike, so the window manager offers no resizing.
    auto [width, height] = held;
    width = std::max({width, min.first, 1});
    height = std::max({height, min.second, 1});
    if (max.first > 0 && max.second > 0) {
      width = std::min(width, max.first);
      height = std::min(height, max.second);
    }
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    return;
  }
  if (min.first > 0 || min.second > 0) {
    hints.min_width = min.first;
    hints.min_height = min.second;
    flags |= GDK_HINT_MIN_SIZE;
  }
  if (max.first > 0 && max.second > 0) {
    hints.max_width = max.first;
    hints.max_height = max.second;
    flags |= GDK_HINT_MAX_SIZE;
  }
  if (aspect && *aspect > 0) {
    hints.min_aspect = hints.max_aspect = *aspect;
    flags |= GDK_HINT_ASPECT;
  }
  gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(flags));
}

}  // namespace shell::gtk
