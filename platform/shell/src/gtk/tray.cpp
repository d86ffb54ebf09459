// The status-area icon through AppIndicator (StatusNotifierItem), which the
// panels of current Linux desktops show.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "gtk_backend.h"
#include "menu_widgets.h"
#include "orvane_utils/log.h"

namespace shell::gtk {
namespace {

class IndicatorTray : public Tray {
 public:
  IndicatorTray(GtkBackend& backend, std::string id) : backend_(backend), id_(std::move(id)) {}
  ~IndicatorTray() override {
    // A page's icon may go away on any thread; the toolkit's objects go on
    // the main one.
    backend_.invoke_sync([this] {
      if (indicator_ != nullptr) g_object_unref(indicator_);
      if (menu_ != nullptr) gtk_widget_destroy(menu_);
    });
  }

  std::expected<void, ShellError> set_menu(const std::vector<MenuItem>& items) override {
    backend_.invoke_sync([&] {
      GtkWidget* menu = build_menu(backend_, items);
      app_indicator_set_menu(indicator(), GTK_MENU(menu));
      // The indicator only drops its reference to the old menu; a menu
      // lives in a popup window of its own until it is destroyed.
      if (menu_ != nullptr) destroy_replaced(menu_);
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

  std::expected<void, ShellError> set_title(const std::string& title) override {
    backend_.invoke_sync([&] { app_indicator_set_label(indicator(), title.c_str(), nullptr); });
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
      indicator_ = app_indicator_new(id_.c_str(), "tavrel", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    return indicator_;
  }

  GtkBackend& backend_;
  const std::string id_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;  // the menu shown now; main thread only
};

}  // namespace

std::unique_ptr<Tray> make_tray(GtkBackend& backend, const std::string& id) {
  return std::make_unique<IndicatorTray>(backend, id);
}

}  // namespace shell::gtk
