#include "x11/input_method_ping.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace keyhook::x11 {
namespace {

std::optional<std::string> whole_file(const std::filesystem::path& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents(path.c_str(), &contents, &length, nullptr) == FALSE) return std::nullopt;
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// The value of the line `name=value` in `text`; empty when there is none.
std::string line_value(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=') {
      return std::string(line.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

bool non_empty(const char* value) { return value != nullptr && *value != '\0'; }

constexpr auto kInputMethodBusFlags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// A connection to the daemon at `address`, made within `limit`: the daemon
// takes part in the handshake, so a stopped one would hold a plain connect
// for ever. `late` tells a daemon that did not answer in time from one
// that is not there.
GDBusConnection* connect_within(const std::string& address, std::chrono::milliseconds limit, bool& late) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  struct Outcome {
    GDBusConnection* bus = nullptr;
    bool late = false;
    bool done = false;
  } outcome;
  g_dbus_connection_new_for_address(
      address.c_str(), kInputMethodBusFlags, nullptr, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* made = static_cast<Outcome*>(data);
        GError* error = nullptr;
        made->bus = g_dbus_connection_new_for_address_finish(result, &error);
        if (error != nullptr) {
          made->late = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_error_free(error);
        }
        made->done = true;
      },
      &outcome);
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer cancellable) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(timer, context);
  while (!outcome.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  late = outcome.late;
  return outcome.bus;
}

}  // namespace

std::string ibus_address(const std::string& display,
                         const std::function<const char*(const char*)>& env,
                         const std::function<std::optional<std::string>(const std::filesystem::path&)>& read) {
  if (const char* given = env("IBUS_ADDRESS"); non_empty(given)) return given;
  std::filesystem::path file;
  if (const char* named = env("IBUS_ADDRESS_FILE"); non_empty(named)) {
    file = named;
  } else {
    // As the daemon names it: the host before the display's first colon,
    // the display's number after it, without the screen's.
    const char* from_env = env("DISPLAY");
    const std::string name = !display.empty() ? display : non_empty(from_env) ? from_env : ":0";
    const auto colon = name.find(':');
    std::string host = name.substr(0, colon);
    if (host.empty()) host = "unix";
    std::string number = colon == std::string::npos ? "0" : name.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    std::optional<std::string> machine = read("/var/lib/dbus/machine-id");
    if (!machine) machine = read("/etc/machine-id");
    if (!machine) return {};
    machine->erase(std::find_if(machine->begin(), machine->end(), [](char c) { return c == '\n' || c == ' '; }),
                   machine->end());
    std::filesystem::path config;
    if (const char* xdg = env("XDG_CONFIG_HOME"); non_empty(xdg)) {
      config = xdg;
    } else if (const char* home = env("HOME"); non_empty(home)) {
      config = std::filesystem::path(home) / ".config";
    } else {
      return {};
    }
    file = config / "ibus" / "bus" / (*machine + "-" + host + "-" + number);
  }
  const auto text = read(file);
  return text ? line_value(*text, "IBUS_ADDRESS") : std::string();
}

struct InputMethodPing::Connection {
  explicit Connection(GDBusConnection* made) : bus(made) {}
  ~Connection() {
    // Closed without waiting: the daemon may be the one not answering.
    g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
    g_object_unref(bus);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  GDBusConnection* bus;
};

InputMethodPing::InputMethodPing(std::string display) : display_(std::move(display)) {}

InputMethodPing::~InputMethodPing() = default;

bool InputMethodPing::answers(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  limit = std::max(limit, std::chrono::milliseconds(1));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string address = ibus_address(display_, [](const char* name) { return std::getenv(name); }, whole_file);
  if (address.empty()) {
    connection_.reset();
    return true;
  }
  if (!connection_ || address != address_ || g_dbus_connection_is_closed(connection_->bus)) {
    connection_.reset();
    bool late = false;
    GDBusConnection* bus = connect_within(address, limit, late);
    // One that takes no connection is not running: it holds no keys.
    if (bus == nullptr) return !late;
    connection_ = std::make_unique<Connection>(bus);
    address_ = address;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Answered from the daemon's main loop, which takes the applications'
  // keys too.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_->bus, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.IBus", "CurrentInputContext"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(std::max<std::int64_t>(left.count(), 1)), nullptr, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return true;
  }
  const bool late = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  // An error it sent back is an answer too; a connection lost is made
  // anew next time.
  const bool answered_error = g_dbus_error_is_remote_error(error) != FALSE;
  g_error_free(error);
  if (!late && !answered_error) connection_.reset();
  return !late;
}

}  // namespace keyhook::x11
