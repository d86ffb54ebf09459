#pragma once

// How a window of the GTK back end stands on the desktop: its shape (the X
// SHAPE extension's bounding and input regions), as the program last set
// it, and its place in the middle of its monitor.

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "shell/window.h"

namespace shell::gtk {

struct WindowShape {
  // The parts of the window that are drawn; none: all of it.
  std::optional<std::vector<WindowGeometry>> shown;
  // The parts that take the pointer; none: all of it.
  std::optional<std::vector<WindowGeometry>> input;
  // True: no part takes the pointer, which falls through to what is below.
  bool ignore_cursor_events = false;
};

// Gives `window`'s desktop window `shape`, realising it first when it has
// none yet. Main thread only.
void apply_window_shape(GtkWidget* window, const WindowShape& shape);

// Moves `window`'s corner to (`x`, `y`) on the screen, shown or hidden.
// Main thread only.
void move_window(GtkWindow* window, int x, int y);

// Moves `window` to the middle of the work area of the monitor it is on
// (the primary one while it has no desktop window). Main thread only.
void center_on_its_monitor(GtkWindow* window);

}  // namespace shell::gtk
