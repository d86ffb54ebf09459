// A panel's tray for the screenshot tour, where the display has none: the
// menu a program publishes on the session bus, drawn by the library that
// panels draw such menus with, and opened below a small window standing for
// the panel, as a click on the tray icon opens it.
//
//   tray_menu_window <bus name> <menu object path> [<item>]
//
// Once the menu has its items and is on screen it prints "menu <X window
// id>" (the menu is a pop-up window, which no window list holds). Given an
// item's label, it then goes to that item as a pointer resting on it does,
// and prints "submenu <X window id>" once the item's submenu is on screen.
// It runs until it is ended.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libdbusmenu-gtk/menu.h>

#include <cstdio>
#include <string>

namespace {

struct Panel {
  GtkWidget* anchor = nullptr;
  DbusmenuGtkMenu* menu = nullptr;
  bool opened = false;
  std::string item;  // whose submenu to open; empty: none
};

void say_where(const char* what, GtkWidget* menu) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
  std::printf("%s 0x%lx\n", what, window != nullptr ? gdk_x11_window_get_xid(window) : 0UL);
  std::fflush(stdout);
}

// The menu's item labelled `label` (mnemonic marks aside) that opens a
// submenu, or none.
GtkWidget* item_with_submenu(GtkWidget* menu, const std::string& label) {
  GtkWidget* found = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* at = items; at != nullptr && found == nullptr; at = at->next) {
    if (!GTK_IS_MENU_ITEM(at->data)) continue;
    GtkMenuItem* item = GTK_MENU_ITEM(at->data);
    const char* text = gtk_menu_item_get_label(item);
    std::string plain;
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
      if (*c != '_') plain += *c;
    }
    if (plain == label && gtk_menu_item_get_submenu(item) != nullptr) found = GTK_WIDGET(item);
  }
  g_list_free(items);
  return found;
}

// Moves the pointer to the middle of the item, where it comes to rest as a
// person's does; its submenu opens after the desktop's pop-up delay.
void open_submenu(Panel* panel) {
  GtkWidget* item = item_with_submenu(GTK_WIDGET(panel->menu), panel->item);
  if (item == nullptr) {
    std::printf("no item %s\n", panel->item.c_str());
    std::fflush(stdout);
    return;
  }
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
  g_signal_connect(submenu, "map", G_CALLBACK(+[](GtkWidget* shown, gpointer) {
    // Its items take their places in the frame after the map.
    g_timeout_add_once(300, +[](gpointer data) { say_where("submenu", GTK_WIDGET(data)); }, shown);
  }), nullptr);
  GtkAllocation place{};
  gtk_widget_get_allocation(item, &place);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(item), &x, &y);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(item));
  gdk_device_warp(gdk_seat_get_pointer(seat), gtk_widget_get_screen(item), x + place.x + place.width / 2,
                  y + place.y + place.height / 2);
}

// The menu opens once its items came and had a moment to take their labels.
void open_when_filled(Panel* panel) {
  if (panel->opened) return;
  GList* items = gtk_container_get_children(GTK_CONTAINER(panel->menu));
  const bool filled = items != nullptr;
  g_list_free(items);
  if (!filled) return;
  panel->opened = true;
  g_timeout_add_once(300, +[](gpointer data) {
    auto* panel = static_cast<Panel*>(data);
    GtkWidget* menu = GTK_WIDGET(panel->menu);
    g_signal_connect(menu, "map-event", G_CALLBACK(+[](GtkWidget* shown, GdkEvent*, gpointer data) -> gboolean {
      say_where("menu", shown);
      auto* panel = static_cast<Panel*>(data);
      if (!panel->item.empty()) open_submenu(panel);
      return FALSE;
    }), panel);
    gtk_menu_popup_at_widget(GTK_MENU(menu), panel->anchor, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  }, panel);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: tray_menu_window <bus name> <menu object path> [<item>]\n");
    return 2;
  }
  Panel panel;
  if (argc == 4) panel.item = argv[3];
  panel.anchor = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(panel.anchor), "Panel");
  gtk_window_set_default_size(GTK_WINDOW(panel.anchor), 120, 24);
  gtk_window_move(GTK_WINDOW(panel.anchor), 600, 0);
  gtk_widget_show_all(panel.anchor);

  panel.menu = dbusmenu_gtkmenu_new(argv[1], argv[2]);
  g_object_ref_sink(panel.menu);
  DbusmenuGtkClient* client = dbusmenu_gtkmenu_get_client(panel.menu);
  g_signal_connect_swapped(client, "layout-updated", G_CALLBACK(+[](Panel* p) { open_when_filled(p); }), &panel);
  g_signal_connect_swapped(client, "root-changed", G_CALLBACK(+[](Panel* p) { open_when_filled(p); }), &panel);
  // Items may have come before the signals were connected.
  g_timeout_add(200, +[](gpointer data) -> gboolean {
    auto* p = static_cast<Panel*>(data);
    open_when_filled(p);
    return p->opened ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, &panel);
  gtk_main();
  return 0;
}
