#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <utility>
#include <vector>

#include "shell/tray.h"

namespace shell::gtk {

class GtkBackend;

// A shown GtkMenu of `items`; choosing an item reports its id to the
// back end's host as a menu event. Main thread; the caller owns the menu.
GtkWidget* build_menu(GtkBackend& backend, const std::vector<MenuItem>& items);
// The same as a shown GtkMenuBar, each item one menu of the bar.
GtkWidget* build_menu_bar(GtkBackend& backend, const std::vector<MenuItem>& items);
// Brings a menu `build_menu` made to `items`, changing its widgets in
// place: an item that keeps its id (and kind) keeps its widget, and with it
// whatever a panel was told about it, such as the number it clicks it by.
void update_menu(GtkBackend& backend, GtkWidget* menu, const std::vector<MenuItem>& items);
// Destroys a menu or menu bar replaced by another: at once, or once the
// loop is idle when a choice is being handled (that choice, a check item
// ticked, may be what replaced it, and its handlers still run).
void destroy_replaced(GtkWidget* menu);
// Pops a menu of `items` up over the widget `over`, at `at` in it or else
// where the pointer is, and destroys it once closed; nothing for a widget
// never shown. Main thread.
void show_popup_menu(GtkBackend& backend, GtkWidget* over, const std::vector<MenuItem>& items,
                     std::optional<std::pair<int, int>> at);

}  // namespace shell::gtk
