#include "atspi/atspi_elements.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <variant>

#include "orvane_utils/log.h"

namespace desktop::atspi {
namespace {

constexpr std::string_view kTarget = "desktop::atspi";
// How long a missing accessibility bus is taken as missing.
constexpr std::chrono::seconds kLookAgainAfter{10};
// As many of a program's windows as of any other list of elements.
constexpr std::size_t kWindowLimit = 128;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

using Bus = std::shared_ptr<GDBusConnection>;

Bus own(GDBusConnection* connection) {
  return Bus(connection, [](GDBusConnection* c) {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  });
}

GDBusConnection* connect(const std::string& address, std::string& why) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (c == nullptr) {
    why = error->message;
    g_error_free(error);
  }
  return c;
}

// One call's answer, or null when it failed or took longer than `timeout_ms`.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* params, const char* answer, int timeout_ms) {
  return g_dbus_connection_call_sync(bus, name, path, interface, method, params, G_VARIANT_TYPE(answer),
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, nullptr);
}

// The session bus's address without starting one: the variable, or the
// user's bus in the runtime folder. Empty when the session has none.
std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
    std::error_code ignored;
    if (std::filesystem::exists(socket, ignored)) return "unix:path=" + socket.string();
  }
  return {};
}

// The accessibility bus's address, or why there is none.
std::variant<std::string, std::string> accessibility_bus_address(int timeout_ms) {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::variant<std::string, std::string>(std::in_place_index<0>, address);
  }
  const std::string session = session_bus_address();
  if (session.empty()) return std::variant<std::string, std::string>(std::in_place_index<1>, "no session bus");
  std::string why;
  GDBusConnection* c = connect(session, why);
  if (c == nullptr) {
    return std::variant<std::string, std::string>(std::in_place_index<1>, "the session bus cannot be reached: " + why);
  }
  const Bus bus = own(c);
  GVariant* reply = call(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)",
                         timeout_ms);
  if (reply == nullptr) {
    return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                  "no accessibility bus answers on the session bus");
  }
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::string out = address != nullptr ? address : "";
  g_variant_unref(reply);
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(out));
}

class AtspiElement final : public Element {
 public:
  AtspiElement(Bus bus, std::string name, std::string path, int timeout_ms)
      : bus_(std::move(bus)), name_(std::move(name)), path_(std::move(path)), timeout_ms_(timeout_ms) {}

  std::string identity() const override { return name_ + ":" + path_; }

  std::optional<std::string> name() override { return text_property("Name"); }
  std::optional<std::string> identifier() override { return text_property("AccessibleId"); }
  std::optional<std::string> role() override {
    GVariant* reply = ask(kAccessible, "GetRoleName", nullptr, "(s)");
    if (reply == nullptr) return std::nullopt;
    const char* role = nullptr;
    g_variant_get(reply, "(&s)", &role);
    std::string out = role != nullptr ? role : "";
    g_variant_unref(reply);
    return out;
  }
  // AT-SPI's roles have no finer kind.
  std::optional<std::string> subrole() override { return std::nullopt; }

  std::optional<ElementExtents> extents() override {
    GVariant* reply =
        ask(kComponent, "GetExtents", g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "((iiii))");
    if (reply == nullptr) return std::nullopt;
    gint32 x = 0, y = 0, w = 0, h = 0;
    g_variant_get(reply, "((iiii))", &x, &y, &w, &h);
    g_variant_unref(reply);
    return ElementExtents{x, y, w < 0 ? 0u : static_cast<std::uint32_t>(w), h < 0 ? 0u : static_cast<std::uint32_t>(h)};
  }

  std::optional<bool> minimized() override { return state(ATSPI_STATE_ICONIFIED); }
  std::optional<bool> focused() override { return state(ATSPI_STATE_FOCUSED); }

  std::vector<ElementRef> children(std::size_t limit) override {
    std::vector<ElementRef> out;
    GVariant* reply = ask(kAccessible, "GetChildren", nullptr, "(a(so))");
    if (reply == nullptr) return out;
    GVariantIter* list = nullptr;
    g_variant_get(reply, "(a(so))", &list);
    const char* name = nullptr;
    const char* path = nullptr;
    while (out.size() < limit && g_variant_iter_next(list, "(&s&o)", &name, &path)) {
      // A null element: the toolkit's placeholder for none.
      if (std::string_view(path) == "/org/a11y/atspi/null") continue;
      out.push_back(std::make_shared<AtspiElement>(bus_, name, path, timeout_ms_));
    }
    g_variant_iter_free(list);
    g_variant_unref(reply);
    return out;
  }

 private:
  GVariant* ask(const char* interface, const char* method, GVariant* params, const char* answer) {
    return call(bus_.get(), name_.c_str(), path_.c_str(), interface, method, params, answer, timeout_ms_);
  }

  std::optional<std::string> text_property(const char* property) {
    GVariant* reply = ask("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, property), "(v)");
    if (reply == nullptr) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }

  std::optional<bool> state(AtspiStateType which) {
    GVariant* reply = ask(kAccessible, "GetState", nullptr, "(au)");
    if (reply == nullptr) return std::nullopt;
    GVariantIter* words = nullptr;
    g_variant_get(reply, "(au)", &words);
    guint32 word = 0;
    std::size_t index = 0;
    bool holds = false;
    const auto bit = static_cast<std::size_t>(which);
    while (g_variant_iter_next(words, "u", &word)) {
      if (index == bit / 32) holds = (word >> (bit % 32) & 1u) != 0;
      ++index;
    }
    g_variant_iter_free(words);
    g_variant_unref(reply);
    return holds;
  }

  Bus bus_;
  std::string name_;
  std::string path_;
  int timeout_ms_;
};

}  // namespace

AtspiElements::AtspiElements(int read_timeout_ms) : read_timeout_ms_(read_timeout_ms) {}

AtspiElements::~AtspiElements() = default;

std::shared_ptr<GDBusConnection> AtspiElements::bus() {
  std::lock_guard lock(mutex_);
  if (bus_ && !g_dbus_connection_is_closed(bus_.get())) return bus_;
  bus_.reset();
  // A session's accessibility bus may start after the program: it is looked
  // for again now and then, and the reason it is missing logged once.
  const auto now = std::chrono::steady_clock::now();
  if (last_look_ && now - *last_look_ < kLookAgainAfter) return nullptr;
  last_look_ = now;
  auto address = accessibility_bus_address(read_timeout_ms_);
  std::string why;
  if (address.index() == 0) {
    if (GDBusConnection* c = connect(std::get<0>(address), why)) {
      bus_ = own(c);
      return bus_;
    }
    why = "the accessibility bus cannot be reached: " + why;
  } else {
    why = std::get<1>(address);
  }
  if (!warned_) {
    orvane_utils::log::warn(kTarget,
                            "[Desktop] other programs' accessible elements cannot be read ({}); windows are listed "
                            "without the elements inside them",
                            why);
    warned_ = true;
  }
  return nullptr;
}

bool AtspiElements::available() { return bus() != nullptr; }

std::optional<ApplicationElements> AtspiElements::application(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const Bus connection = bus();
  if (!connection) return std::nullopt;
  AtspiElement desktop(connection, kRegistry, kRootPath, read_timeout_ms_);
  for (const auto& app : desktop.children(std::numeric_limits<std::size_t>::max())) {
    const std::string identity = app->identity();
    // A unique bus name holds colons too; the path starts with the slash.
    const std::string name = identity.substr(0, identity.rfind(":/"));
    GVariant* reply = call(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)", read_timeout_ms_);
    if (reply == nullptr) continue;
    guint32 owner = 0;
    g_variant_get(reply, "(u)", &owner);
    g_variant_unref(reply);
    if (static_cast<std::int64_t>(owner) != pid) continue;
    ApplicationElements out;
    // A program's windows are the children of its application element.
    for (auto& window : app->children(kWindowLimit)) {
      ElementWindow entry;
      entry.title = window->name().value_or("");
      entry.extents = window->extents().value_or(ElementExtents{});
      entry.element = std::move(window);
      out.windows.push_back(std::move(entry));
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace desktop::atspi
