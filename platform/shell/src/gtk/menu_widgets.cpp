#include "menu_widgets.h"

#include "gtk_backend.h"
#include "shell/global_shortcuts.h"

namespace shell::gtk {
namespace {

// Choices being handled; main thread only.
int choices_running = 0;

void on_activate(GtkMenuItem* item, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tavrel-id"));
  if (id == nullptr || backend->host() == nullptr) return;
  // A tray item's click reaches us from the panel without its event: what
  // it opens comes for a click made now.
  if (const guint32 time = gtk_get_current_event_time(); time != GDK_CURRENT_TIME) {
    backend->user_times().note(time);
  } else {
    backend->user_times().note_now();
  }
  ++choices_running;
  backend->host()->menu_event(id);
  --choices_running;
}

// Shows `text`'s keys beside the item's label; text that names no keys
// shows none.
void show_accelerator(GtkWidget* item, const std::string& text) {
  if (text.empty()) return;
  const auto parsed = parse_accelerator(text);
  if (!parsed) return;
  const guint key = gdk_keyval_to_lower(gdk_keyval_from_name(parsed->key.c_str()));
  if (key == GDK_KEY_VoidSymbol || key == 0) return;
  guint mods = 0;
  if ((parsed->modifiers & Accelerator::kShift) != 0) mods |= GDK_SHIFT_MASK;
  if ((parsed->modifiers & Accelerator::kControl) != 0) mods |= GDK_CONTROL_MASK;
  if ((parsed->modifiers & Accelerator::kAlt) != 0) mods |= GDK_MOD1_MASK;
  if ((parsed->modifiers & Accelerator::kSuper) != 0) mods |= GDK_SUPER_MASK;
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_ACCEL_LABEL(label)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, static_cast<GdkModifierType>(mods));
  }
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
      show_accelerator(widget, item.accelerator);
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

GtkWidget* build_menu_bar(GtkBackend& backend, const std::vector<MenuItem>& items) {
  GtkWidget* bar = gtk_menu_bar_new();
  fill(backend, GTK_MENU_SHELL(bar), items);
  gtk_widget_show_all(bar);
  return bar;
}

void destroy_replaced(GtkWidget* menu) {
  if (choices_running == 0) {
    gtk_widget_destroy(menu);
    return;
  }
  gtk_widget_hide(menu);
  // Whoever held the menu may let go of it before the idle comes.
  g_idle_add(+[](gpointer widget) -> gboolean {
    gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
  }, g_object_ref(menu));
}

}  // namespace shell::gtk
