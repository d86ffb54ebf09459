// The status-area icon through AppIndicator (StatusNotifierItem), which the
// panels of current Linux desktops show.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "gtk_backend.h"
#include "orvane_utils/log.h"

namespace shell::gtk {
namespace {

class IndicatorTray : public Tray {
 public:
  explicit IndicatorTray(GtkBackend& backend) : backend_(backend) {}
  ~IndicatorTray() override {
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
  }

  std::expected<void, ShellError> set_menu(const std::vector<MenuItem>& items) override {
    backend_.invoke_sync([&] {
      GtkWidget* menu = gtk_menu_new();
      fill(GTK_MENU_SHELL(menu), items);
      gtk_widget_show_all(menu);
      app_indicator_set_menu(indicator(), GTK_MENU(menu));
      // The indicator only drops its reference to the old menu; a menu
      // lives in a popup window of its own until it is destroyed.
      if (menu_ != nullptr) gtk_widget_destroy(menu_);
      menu_ = menu;
    });
    return {};
  }

  std::expected<void, ShellError> set_icon(const std::string& icon) override {
    backend_.invoke_sync([&] { app_indicator_set_icon_full(indicator(), icon.c_str(), "Tavrel"); });
    return {};
  }

  std::expected<void, ShellError> set_tooltip(const std::string& text) override {
    // Indicators have no tool tip; the title is what panels read out.
    backend_.invoke_sync([&] { app_indicator_set_title(indicator(), text.c_str()); });
    return {};
  }

  std::expected<void, ShellError> set_visible(bool visible) override {
    backend_.invoke_sync([&] {
      app_indicator_set_status(indicator(), visible ? APP_INDICATOR_STATUS_ACTIVE
                                                    : APP_INDICATOR_STATUS_PASSIVE);
    });
    return {};
  }

 private:
  // Created on first use so that a program without a tray shows none.
  AppIndicator* indicator() {
    if (indicator_ == nullptr) {
      indicator_ = app_indicator_new("tavrel", "tavrel", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    return indicator_;
  }

  void fill(GtkMenuShell* shell, const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
      GtkWidget* widget = nullptr;
      if (item.separator) {
        widget = gtk_separator_menu_item_new();
      } else {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        if (!item.submenu.empty()) {
          GtkWidget* sub = gtk_menu_new();
          fill(GTK_MENU_SHELL(sub), item.submenu);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        } else {
          g_object_set_data_full(G_OBJECT(widget), "tavrel-id", g_strdup(item.id.c_str()), g_free);
          g_signal_connect(widget, "activate", G_CALLBACK(&IndicatorTray::on_activate), &backend_);
        }
      }
      gtk_menu_shell_append(shell, widget);
    }
  }

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* backend = static_cast<GtkBackend*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tavrel-id"));
    if (id != nullptr && backend->host() != nullptr) backend->host()->menu_event(id);
  }

  GtkBackend& backend_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;  // the menu shown now; main thread only
};

}  // namespace

std::unique_ptr<Tray> make_tray(GtkBackend& backend) { return std::make_unique<IndicatorTray>(backend); }

}  // namespace shell::gtk
