// A panel's tray for the screenshot tour, where the display has none: the
// menu a program publishes on the session bus, drawn by the library that
// panels draw such menus with, and opened below a small window standing for
// the panel, as a click on the tray icon opens it.
//
//   tray_menu_window <bus name> <menu object path>
//
// Once the menu has its items and is on screen it prints "menu <X window
// id>" (the menu is a pop-up window, which no window list holds); it runs
// until it is ended.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libdbusmenu-gtk/menu.h>

#include <cstdio>

namespace {

struct Panel {
  GtkWidget* anchor = nullptr;
  DbusmenuGtkMenu* menu = nullptr;
  bool opened = false;
};

void say_where(GtkWidget* menu) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
  std::printf("menu 0x%lx\n", window != nullptr ? gdk_x11_window_get_xid(window) : 0UL);
  std::fflush(stdout);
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
    g_signal_connect(menu, "map-event", G_CALLBACK(+[](GtkWidget* shown, GdkEvent*, gpointer) -> gboolean {
      say_where(shown);
      return FALSE;
    }), nullptr);
    gtk_menu_popup_at_widget(GTK_MENU(menu), panel->anchor, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  }, panel);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: tray_menu_window <bus name> <menu object path>\n");
    return 2;
  }
  Panel panel;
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
