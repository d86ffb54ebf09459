#pragma once

// The sizes a window of the GTK back end may take, as the program last set
// them, handed to the window manager as the window's geometry hints.

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace shell::gtk {

struct SizeLimits {
  // False: the window is held at `held`, within the limits.
  bool resizable = true;
  std::pair<int, int> min;
  std::pair<int, int> max;  // 0 by 0 is none
  std::optional<double> aspect_ratio;  // none keeps no aspect
  std::pair<int, int> held;  // the size given to a window the user may not resize
};

// Sets `window`'s geometry hints to `limits`. Main thread only.
void apply_size_limits(GtkWindow* window, const SizeLimits& limits);

}  // namespace shell::gtk
