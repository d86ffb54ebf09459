#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace shell::gtk {

// Gives the window manager the sizes `window` may take: within `min` and
// `max` (0 by 0 is none), keeping `aspect` (width over height) when given;
// one the user may not resize keeps `held`, the size the program gave,
// within them. Main thread.
void apply_size_limits(GtkWindow* window, bool resizable, std::pair<int, int> held, std::pair<int, int> min,
                       std::pair<int, int> max, std::optional<double> aspect);

}  // namespace shell::gtk
