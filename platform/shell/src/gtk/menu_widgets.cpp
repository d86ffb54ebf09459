#include "menu_widgets.h"

#include "gtk_backend.h"

namespace shell::gtk {
namespace {

void on_activate(GtkMenuItem* item, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tavrel-id"));
  if (id != nullptr && backend->host() != nullptr) backend->host()->menu_event(id);
}

void fill(GtkBackend& backend, GtkMenuShell* shell, const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      if (item.checked) {
        widget = gtk_check_menu_item_new_with_label(item.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
      } else {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
      }
      gtk_widget_set_sensitive(widget, item.enabled);
      if (!item.submenu.empty()) {
        GtkWidget* sub = gtk_menu_new();
        fill(backend, GTK_MENU_SHELL(sub), item.submenu);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
      } else {
        g_object_set_data_full(G_OBJECT(widget), "tavrel-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(&on_activate), &backend);
      }
    }
    gtk_menu_shell_append(shell, widget);
  }
}

}  // namespace

GtkWidget* build_menu(GtkBackend& backend, const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  fill(backend, GTK_MENU_SHELL(menu), items);
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace shell::gtk
