#include "menu_widgets.h"

#include <algorithm>
#include <vector>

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

void fill(GtkBackend& backend, GtkMenuShell* shell, const std::vector<MenuItem>& items);

// What an item's widget was made for, kept on it: a widget made for one kind
// of item cannot show another (a plain item has no tick, a separator no
// label).
enum class Kind { Separator = 1, Plain, Check, Parent };

Kind kind_of(const MenuItem& item) {
  if (item.separator) return Kind::Separator;
  if (item.checked) return Kind::Check;
  return item.submenu.empty() ? Kind::Plain : Kind::Parent;
}

// The key a rebuilt menu finds a widget by: its item's id and kind.
bool made_for(GtkWidget* widget, const MenuItem& item) {
  const auto kind = static_cast<Kind>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "tavrel-kind")));
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "tavrel-key"));
  return kind == kind_of(item) && id != nullptr && item.id == id;
}

GtkWidget* make_item(GtkBackend& backend, const MenuItem& item) {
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
  g_object_set_data(G_OBJECT(widget), "tavrel-kind", GINT_TO_POINTER(static_cast<int>(kind_of(item))));
  g_object_set_data_full(G_OBJECT(widget), "tavrel-key", g_strdup(item.id.c_str()), g_free);
  return widget;
}

void fill(GtkBackend& backend, GtkMenuShell* shell, const std::vector<MenuItem>& items) {
  for (const auto& item : items) gtk_menu_shell_append(shell, make_item(backend, item));
}

// The widget shows `item` as it is now. Ticking a check item from here
// activates it, as a click does: its handler is kept from reporting that.
void refresh(GtkBackend& backend, GtkWidget* widget, const MenuItem& item);

// `shell` brought to `items` with the widgets it has wherever one was made
// for the same item, so that what the panel knows of them (the ids it was
// given for them) stays true; only items new or moved get new widgets.
void reconcile(GtkBackend& backend, GtkMenuShell* shell, const std::vector<MenuItem>& items) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  std::vector<GtkWidget*> have;
  for (GList* l = children; l != nullptr; l = l->next) have.push_back(GTK_WIDGET(l->data));
  g_list_free(children);
  const auto drop = [&](std::size_t at) {
    GtkWidget* gone = GTK_WIDGET(g_object_ref(have[at]));
    gtk_container_remove(GTK_CONTAINER(shell), gone);
    destroy_replaced(gone);
    g_object_unref(gone);
    have.erase(have.begin() + static_cast<std::ptrdiff_t>(at));
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    // A widget further down made for this item: those before it are gone
    // or moved.
    while (i < have.size() && !made_for(have[i], item) &&
           std::any_of(have.begin() + static_cast<std::ptrdiff_t>(i) + 1, have.end(),
                       [&](GtkWidget* w) { return made_for(w, item); })) {
      drop(i);
    }
    if (i < have.size() && made_for(have[i], item)) {
      refresh(backend, have[i], item);
      continue;
    }
    GtkWidget* made = make_item(backend, item);
    gtk_menu_shell_insert(shell, made, static_cast<gint>(i));
    gtk_widget_show_all(made);
    have.insert(have.begin() + static_cast<std::ptrdiff_t>(i), made);
  }
  while (have.size() > items.size()) drop(have.size() - 1);
}

void refresh(GtkBackend& backend, GtkWidget* widget, const MenuItem& item) {
  if (item.separator) return;
  if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget)); label == nullptr || item.label != label) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget), item.label.c_str());
  }
  if (gtk_widget_get_sensitive(widget) != item.enabled) gtk_widget_set_sensitive(widget, item.enabled);
  if (item.checked && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != *item.checked) {
    g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(&on_activate), &backend);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
    g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(&on_activate), &backend);
  }
  show_accelerator(widget, item.accelerator);
  if (!item.submenu.empty()) {
    reconcile(backend, GTK_MENU_SHELL(gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))), item.submenu);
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

void update_menu(GtkBackend& backend, GtkWidget* menu, const std::vector<MenuItem>& items) {
  reconcile(backend, GTK_MENU_SHELL(menu), items);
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

void show_popup_menu(GtkBackend& backend, GtkWidget* over, const std::vector<MenuItem>& items,
                     std::optional<std::pair<int, int>> at) {
  GdkWindow* target = gtk_widget_get_window(over);
  if (target == nullptr) return;  // never shown: nowhere to show a menu
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    rect.x = at->first;
    rect.y = at->second;
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
    gdk_window_get_device_position(target, gdk_seat_get_pointer(seat), &rect.x, &rect.y, nullptr);
  }
  GtkWidget* menu = build_menu(backend, items);
  // Destroyed once closed, after a chosen item has reported itself.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(+[](gpointer widget) -> gboolean {
                       gtk_widget_destroy(GTK_WIDGET(widget));
                       return G_SOURCE_REMOVE;
                     }, shell);
                   }), nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(menu), target, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         nullptr);
}

}  // namespace shell::gtk
