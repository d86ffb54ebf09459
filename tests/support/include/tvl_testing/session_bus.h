#pragma once

// A D-Bus session bus of the test's own and small services on it, for the
// x11 tests of desktop services: a notification server, a status-notifier
// watcher, and reading a menu as a panel sees it. Register `SessionBus` as
// a global test environment; it points DBUS_SESSION_BUS_ADDRESS at itself.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tvl_testing/child_process.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_testing {

inline GDBusConnection* connect_to(const std::string& address, GError** error) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

// A session bus of the test's own, so that nothing of the machine's desktop
// answers (or is disturbed).
class SessionBus : public testing::Environment {
 public:
  void SetUp() override {
    address_ = "unix:path=" + (dir_ / "bus").string();
    // No service folders: a name nobody owns stays unowned, instead of
    // starting whatever this machine has installed for it.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>" << address_ << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<tvl_testing::ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (dir_ / "bus.conf").string()});
    // The socket file appears when the daemon binds it, a moment before it
    // listens: wait until a client is actually let in, or the program's
    // first connection may be refused on a loaded machine.
    bool ready = false;
    for (int i = 0; i < 400 && !ready; ++i) {
      if (std::filesystem::exists(dir_ / "bus")) {
        GDBusConnection* probe = connect_to(address_, nullptr);
        if (probe != nullptr) {
          g_dbus_connection_close_sync(probe, nullptr, nullptr);
          g_object_unref(probe);
          ready = true;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(ready) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The accessibility bridge would look for its own bus there, and GTK's
    // settings for their store.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  void TearDown() override { daemon_.reset(); }
  static const std::string& address() { return address_; }

 private:
  tvl_testing::TempDir dir_;
  std::unique_ptr<tvl_testing::ChildProcess> daemon_;
  static inline std::string address_;
};

// A connection of its own to the test's bus.
inline GDBusConnection* connect_to_bus(GError** error) { return connect_to(SessionBus::address(), error); }

// Owns a bus name on a connection and thread of its own and answers the
// methods of one object through `handle`.
class BusService {
 public:
  using Handler =
      std::function<GVariant*(const std::string& method, GVariant* params, const std::string& sender)>;

  BusService(std::string name, std::string path, std::string xml, Handler handle)
      : name_(std::move(name)), path_(std::move(path)), xml_(std::move(xml)), handle_(std::move(handle)) {
    std::promise<std::string> started;
    auto result = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    error_ = result.get();
  }
  ~BusService() {
    {
      std::lock_guard lock(mutex_);
      // A quit made before the thread's loop is running would be lost and
      // the join would wait for ever: the loop is told from inside, once it
      // runs.
      if (loop_ != nullptr) {
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            [](gpointer loop) -> gboolean {
              g_main_loop_quit(static_cast<GMainLoop*>(loop));
              return G_SOURCE_REMOVE;
            },
            g_main_loop_ref(loop_), reinterpret_cast<GDestroyNotify>(&g_main_loop_unref));
        g_source_attach(idle, g_main_loop_get_context(loop_));
        g_source_unref(idle);
      }
    }
    thread_.join();
  }
  const std::string& error() const { return error_; }

 private:
  void run(std::promise<std::string>& started) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* connection = connect_to_bus(&error);
    GDBusNodeInfo* info = connection != nullptr ? g_dbus_node_info_new_for_xml(xml_.c_str(), &error) : nullptr;
    if (info != nullptr) {
      static const GDBusInterfaceVTable vtable = {&BusService::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection, path_.c_str(), info->interfaces[0], &vtable, this, nullptr,
                                        &error);
    }
    if (error == nullptr) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          &error);
      if (reply != nullptr) g_variant_unref(reply);
    }
    if (error != nullptr) {
      started.set_value(error->message);
      g_error_free(error);
    } else {
      std::lock_guard lock(mutex_);
      loop_ = g_main_loop_new(context, FALSE);
      started.set_value("");
    }
    if (loop_ != nullptr) g_main_loop_run(loop_);
    {
      std::lock_guard lock(mutex_);
      if (loop_ != nullptr) g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    if (info != nullptr) g_dbus_node_info_unref(info);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<BusService*>(data);
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    g_dbus_method_invocation_return_value(invocation,
                                          self->handle_(method, params, sender != nullptr ? sender : ""));
  }

  std::string name_, path_, xml_;
  Handler handle_;
  std::mutex mutex_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::string error_;
};

inline constexpr char kNotificationsXml[] = R"XML(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)XML";

// The desktop's notification server on the test's bus, which records what
// it is asked to show, each as "summary: body".
class NotificationServer {
 public:
  NotificationServer()
      : service_("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml,
                 [this](const std::string& method, GVariant* params, const std::string&) { return answer(method, params); }) {}
  const std::string& error() const { return service_.error(); }
  // Whether `text` was shown.
  bool showed(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::find(shown_.begin(), shown_.end(), text) != shown_.end();
  }
  std::vector<std::string> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  GVariant* answer(const std::string& method, GVariant* params) {
    if (method == "GetCapabilities") {
      const char* none[] = {nullptr};
      return g_variant_new("(^as)", none);
    }
    if (method == "GetServerInformation") return g_variant_new("(ssss)", "test", "tvl", "1", "1.2");
    if (method != "Notify") return nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    std::lock_guard lock(mutex_);
    shown_.push_back(std::string(summary) + ": " + body);
    return g_variant_new("(u)", static_cast<guint32>(shown_.size()));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
  // Last: it answers from its own thread until it is gone.
  BusService service_;
};

inline constexpr char kWatcherXml[] = R"XML(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
</interface></node>)XML";

// A menu item as a panel reads it from the exported menu.
struct PanelItem {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
  int depth = 0;
};

inline void read_layout(GVariant* node, int depth, std::vector<PanelItem>& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  if (depth > 0) {
    PanelItem item{id, "", true, false, depth};
    const char* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
    const char* type = nullptr;
    if (g_variant_lookup(props, "type", "&s", &type)) item.separator = std::string(type) == "separator";
    out.push_back(item);
  }
  const gsize count = g_variant_n_children(children);
  for (gsize i = 0; i < count; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    read_layout(child, depth + 1, out);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

// A status-notifier watcher: hears the item that registers with it, as a
// panel's watcher does.
class PanelWatcher {
 public:
  PanelWatcher()
      : service_("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                 [this](const std::string& method, GVariant* params, const std::string& from) -> GVariant* {
                   if (method == "RegisterStatusNotifierItem") {
                     const char* item = nullptr;
                     g_variant_get(params, "(&s)", &item);
                     std::lock_guard lock(mutex_);
                     sender_ = from;
                     path_ = item;
                     cv_.notify_all();
                   }
                   return nullptr;
                 }) {}
  const std::string& error() const { return service_.error(); }
  // Waits for an item to register; false when none did in `limit`.
  bool wait_for_item(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return !sender_.empty(); });
  }
  std::string sender() {
    std::lock_guard lock(mutex_);
    return sender_;
  }
  // The object path of the item, and of its menu.
  std::string item_path() {
    std::lock_guard lock(mutex_);
    return path_.starts_with('/') ? path_ : std::string("/org/ayatana/NotificationItem/tavrel");
  }
  std::string menu_path() { return item_path() + "/Menu"; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string sender_;
  std::string path_;
  BusService service_;
};

// Reads the menu exported at `menu_path` by `sender` as a panel does,
// asking again while the menu is not on the bus yet; the failure's text
// when it cannot be read.
// Runs `body` on a connection of its own to the test's bus, as a panel
// has; the failure's text, the connection's own or what `body` answers.
inline std::string as_panel(const std::function<std::string(GDBusConnection*)>& body) {
  GError* error = nullptr;
  GDBusConnection* panel = connect_to_bus(&error);
  if (panel == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return text;
  }
  std::string failure = body(panel);
  g_dbus_connection_close_sync(panel, nullptr, nullptr);
  g_object_unref(panel);
  return failure;
}

inline std::string read_exported_menu(const std::string& sender, const std::string& menu_path,
                                      std::vector<PanelItem>& items) {
  return as_panel([&](GDBusConnection* panel) {
    GError* error = nullptr;
    GVariant* layout = nullptr;
    for (int attempt = 0; attempt < 50 && layout == nullptr; ++attempt) {
      g_clear_error(&error);
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      layout = g_dbus_connection_call_sync(
          panel, sender.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (layout == nullptr && !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) break;
    }
    if (layout == nullptr) {
      std::string failure = std::string("GetLayout: ") + error->message;
      g_error_free(error);
      return failure;
    }
    GVariant* root = g_variant_get_child_value(layout, 1);
    read_layout(root, 0, items);
    g_variant_unref(root);
    g_variant_unref(layout);
    return std::string();
  });
}

// Reads the text property `name` of the status-notifier item at
// `item_path` of `sender` as a panel does; the failure's text.
inline std::string read_item_text(const std::string& sender, const std::string& item_path, const char* name,
                                  std::string& value) {
  return as_panel([&](GDBusConnection* panel) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(panel, sender.c_str(), item_path.c_str(),
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      std::string failure = std::string("Get ") + name + ": " + error->message;
      g_error_free(error);
      return failure;
    }
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    std::string failure;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) {
      value = g_variant_get_string(inner, nullptr);
    } else {
      failure = std::string(name) + " is a " + g_variant_get_type_string(inner);
    }
    g_variant_unref(inner);
    g_variant_unref(reply);
    return failure;
  });
}

// Clicks the exported item `id` as a panel does; the failure's text.
inline std::string click_exported_item(const std::string& sender, const std::string& menu_path, int id) {
  return as_panel([&](GDBusConnection* panel) {
    GError* error = nullptr;
    GVariant* done = g_dbus_connection_call_sync(
        panel, sender.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (done != nullptr) g_variant_unref(done);
    if (error == nullptr) return std::string();
    std::string failure = std::string("Event: ") + error->message;
    g_error_free(error);
    return failure;
  });
}

}  // namespace tvl_testing
