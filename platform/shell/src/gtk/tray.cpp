// The status-area icon through AppIndicator (StatusNotifierItem), which the
// panels of current Linux desktops show.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "gtk_backend.h"
#include "menu_widgets.h"
#include "orvane_utils/log.h"

namespace shell::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Where the indicator publishes its item: this folder, then its id with
// everything but letters and digits turned into '_'.
constexpr std::string_view kItemFolder = "/org/ayatana/NotificationItem/";
// How long an indicator may take to reach a watcher that is there.
constexpr guint kRegisterWithinMs = 2000;

class IndicatorTray : public Tray {
 public:
  IndicatorTray(GtkBackend& backend, std::string id) : backend_(backend), id_(std::move(id)) {}
  ~IndicatorTray() override {
    // A page's icon may go away on any thread; the toolkit's objects go on
    // the main one.
    backend_.invoke_sync([this] {
      if (check_ != 0) g_source_remove(check_);
      if (open_idle_ != 0) g_source_remove(open_idle_);
      if (watch_ != 0) g_bus_unwatch_name(watch_);
      if (menu_ != nullptr) gtk_widget_destroy(menu_);
      if (indicator_ != nullptr) g_object_unref(indicator_);
      if (menu_ != nullptr) g_object_unref(menu_);
      if (bus_ != nullptr) g_object_unref(bus_);
    });
  }

  std::expected<void, ShellError> set_menu(const std::vector<MenuItem>& items) override {
    backend_.invoke_sync([&] {
      // The menu is rebuilt each time the panel opens it: changed in place,
      // its items keep the numbers the panel knows them by, so a click on a
      // menu read before a rebuild still reaches its item.
      if (menu_ != nullptr) {
        update_menu(backend_, menu_, items);
        return;
      }
      menu_ = GTK_WIDGET(g_object_ref_sink(build_menu(backend_, items)));
      app_indicator_set_menu(indicator(), GTK_MENU(menu_));
      watch_opening();
      if (watcher_present_) schedule_check();
    });
    return {};
  }

  // An image file is given whole as the icon's name, which panels read as a
  // file: never as a folder to search, since the indicator's own fall-back
  // icon (no panel on the bus) reads past the end of its search path list
  // when it is given one, and crashes.
  std::expected<void, ShellError> set_icon(const std::string& icon) override {
    backend_.invoke_sync([&] {
      if (indicator_ == nullptr) {
        indicator(icon.c_str());
        return;
      }
      app_indicator_set_icon_full(indicator_, icon.c_str(), "Tavrel");
    });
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

  void set_open_handler(std::function<void()> handler) override {
    backend_.invoke_sync([&] { open_handler_ = std::move(handler); });
  }

 private:
  // Each menu the indicator exports has a root item of its own, which hears
  // the panel's "about to show" before the panel reads the menu.
  void watch_opening() {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(indicator_), "dbus-menu-server") == nullptr) return;
    GObject* server = nullptr;
    g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
    if (server == nullptr) return;
    GObject* root = nullptr;
    g_object_get(server, "root-node", &root, nullptr);
    if (root != nullptr) {
      g_signal_connect(root, "about-to-show", G_CALLBACK(&IndicatorTray::on_about_to_show), this);
      g_object_unref(root);
    }
    g_object_unref(server);
  }

  // The menu is rebuilt once the panel's request is answered: replacing it
  // inside the request would pull the root item from under it.
  static gboolean on_about_to_show(GObject*, gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    if (tray->open_handler_ && tray->open_idle_ == 0) {
      tray->open_idle_ = g_idle_add(+[](gpointer data) -> gboolean {
        auto* t = static_cast<IndicatorTray*>(data);
        t->open_idle_ = 0;
        if (t->open_handler_) t->open_handler_();
        return G_SOURCE_REMOVE;
      }, tray);
    }
    return FALSE;
  }

  // Created on first use so that a program without a tray shows none; with
  // the theme's "tavrel" unless given its icon first.
  AppIndicator* indicator(const char* icon = "tavrel") {
    if (indicator_ != nullptr) return indicator_;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ != nullptr) {
      watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              &IndicatorTray::on_watcher, &IndicatorTray::on_watcher_gone,
                                              this, nullptr);
    }
    indicator_ = app_indicator_new(id_.c_str(), icon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return indicator_;
  }

  // The indicator asks for the session bus and looks for the watcher at
  // once. When the watcher's answer comes before the bus, it publishes its
  // item and menu but never tells the watcher, until the watcher goes and
  // comes back. An item the watcher has not heard of in a while is
  // announced to it here, on the same connection, so that it is the same
  // sender the panel then talks to.
  static void on_watcher(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    tray->watcher_present_ = true;
    tray->schedule_check();
  }
  static void on_watcher_gone(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<IndicatorTray*>(self)->watcher_present_ = false;
  }

  void schedule_check() {
    if (check_ != 0) g_source_remove(check_);
    check_ = g_timeout_add(kRegisterWithinMs, &IndicatorTray::on_check, this);
  }

  static gboolean on_check(gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    tray->check_ = 0;
    // Without a menu the indicator publishes nothing yet.
    if (!tray->watcher_present_ || tray->indicator_ == nullptr || tray->menu_ == nullptr) return G_SOURCE_REMOVE;
    gboolean connected = FALSE;
    g_object_get(tray->indicator_, "connected", &connected, nullptr);
    if (connected) return G_SOURCE_REMOVE;
    orvane_utils::log::warn("shell::tray", "[Tray] the icon had not reached the panel; announcing it");
    g_dbus_connection_call(tray->bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", tray->item_path().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
  }

  std::string item_path() const {
    std::string path(kItemFolder);
    for (char c : id_) path += g_ascii_isalnum(c) ? c : '_';
    return path;
  }

  GtkBackend& backend_;
  const std::string id_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;  // the menu shown now, with a reference of ours
  // Main thread only.
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  guint check_ = 0;
  bool watcher_present_ = false;
  std::function<void()> open_handler_;
  guint open_idle_ = 0;
};

}  // namespace

std::unique_ptr<Tray> make_tray(GtkBackend& backend, const std::string& id) {
  return std::make_unique<IndicatorTray>(backend, id);
}

}  // namespace shell::gtk
