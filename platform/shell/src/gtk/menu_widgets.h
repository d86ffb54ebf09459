#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "shell/tray.h"

namespace shell::gtk {

class GtkBackend;

// A shown GtkMenu of `items`; choosing an item reports its id to the
// back end's host as a menu event. Main thread; the caller owns the menu.
GtkWidget* build_menu(GtkBackend& backend, const std::vector<MenuItem>& items);

}  // namespace shell::gtk
