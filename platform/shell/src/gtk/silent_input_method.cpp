#include "silent_input_method.h"

#include <dlfcn.h>
#include <gio/gio.h>

#include "orvane_utils/log.h"

namespace shell::gtk {
namespace {

struct SilentDaemon {
  // The module's bound on each key's wait, in milliseconds.
  guint wait_ms = 0;
  // Whether the last key asked about waited it out, and until when (the
  // server's time) keys were typed while the loop waited.
  bool silent = false;
  guint32 typed_until = 0;
  // Whether the question put to the daemon once a wait ran out is still
  // unanswered: until it is answered, the daemon counts as hung.
  bool asking = false;
};

// Whether the server's time `a` is later than or the same as `b`, across
// the wrap of its 32-bit count of milliseconds.
bool not_before(guint32 a, guint32 b) { return static_cast<gint32>(a - b) >= 0; }

// The connection ibus's module reaches its daemon on (a reference of the
// caller's), from the module's library as the toolkit loaded it; this
// never loads it. Null when the input method is not ibus, or its module is
// not connected. The library keeps one bus to a process: asked for one, it
// hands back the module's.
GDBusConnection* input_method_connection() {
  void* library = dlopen("libibus-1.0.so.5", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  using NewBus = gpointer (*)();
  using ConnectionOf = GDBusConnection* (*)(gpointer);
  // The asynchronous form: were there no bus yet, the one made would not
  // hold the main loop to connect.
  const auto new_bus = reinterpret_cast<NewBus>(dlsym(library, "ibus_bus_new_async"));
  const auto connection_of =
      reinterpret_cast<ConnectionOf>(dlsym(library, "ibus_bus_get_connection"));
  GDBusConnection* connection = nullptr;
  if (new_bus != nullptr && connection_of != nullptr) {
    const gpointer bus = new_bus();
    connection = connection_of(bus);
    if (connection != nullptr) g_object_ref(connection);
    g_object_unref(bus);
  }
  // The module's library stays loaded with the module.
  dlclose(library);
  return connection;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* daemon = static_cast<SilentDaemon*>(data);
  GError* error = nullptr;
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
      reply != nullptr) {
    g_variant_unref(reply);
  }
  // An error the daemon sends back is an answer all the same. A connection
  // that closed has no daemon behind it to wait for: the module goes on
  // without one until it finds the next.
  const bool answered = error == nullptr || g_dbus_error_is_remote_error(error);
  if (error != nullptr) g_error_free(error);
  daemon->asking = false;
  daemon->silent = false;
  if (answered) {
    orvane_utils::log::info("shell::gtk",
                            "[Shell] the input method answers again; keys go through it once more");
  } else {
    orvane_utils::log::info(
        "shell::gtk", "[Shell] the input method's connection closed; keys go to its module again");
  }
}

// Asks the daemon, on the module's own connection, behind the keys it did
// not answer, for something it answers on the loop it answers keys on (a
// property of its own). The call has no time limit: its answer comes when
// the daemon runs again. One at a time.
void ask_whether_it_answers(SilentDaemon& daemon) {
  if (daemon.asking) return;
  GDBusConnection* connection = input_method_connection();
  if (connection == nullptr) return;
  daemon.asking = true;
  g_dbus_connection_call(connection, "org.freedesktop.IBus", "/org/freedesktop/IBus",
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.IBus", "CurrentInputContext"),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &on_answer, &daemon);
  // The call holds the connection until it is answered.
  g_object_unref(connection);
}

void on_event(GdkEvent* event, gpointer data) {
  const bool key = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
  // Keys sent by another program, not typed, are left as they come.
  if (!key || event->key.send_event != 0) return gtk_main_do_event(event);
  auto* daemon = static_cast<SilentDaemon*>(data);
  GdkEventKey& typed = event->key;
  // Until the daemon answers, every key goes past it, in the order typed:
  // the main loop takes them up one after another, and the answer comes
  // between two of them.
  if (daemon->asking || (daemon->silent && not_before(daemon->typed_until, typed.time))) {
    typed.state |= kInputMethodIgnoredMask;
    return gtk_main_do_event(event);
  }
  daemon->silent = false;
  const gint64 start = g_get_monotonic_time();
  gtk_main_do_event(event);
  const gint64 waited_ms = (g_get_monotonic_time() - start) / 1000;
  // The module marks a key its daemon did not take, having asked it; a
  // key it took is marked otherwise, and never goes on. A loop held as
  // long as the module's bound on a key it did not take is a wait that
  // ran out.
  if ((typed.state & kInputMethodIgnoredMask) == 0 || waited_ms < daemon->wait_ms) return;
  daemon->silent = true;
  // The key's server time is when it was typed, before the loop took it
  // up: the keys typed until then and the wait's length on are certainly
  // typed while the loop waited. Without a question to the daemon, a few
  // typed later ask it again.
  daemon->typed_until = typed.time + static_cast<guint32>(waited_ms);
  ask_whether_it_answers(*daemon);
  orvane_utils::log::info(
      "shell::gtk",
      "[Shell] the input method did not answer a key within {} ms; keys go on past it {}",
      daemon->wait_ms, daemon->asking ? "until it answers" : "while that key waited");
}

}  // namespace

void pass_keys_typed_while_the_input_method_hangs(guint wait_ms) {
  // For the life of the process, as the toolkit's own handler it stands
  // for; the daemon's answer comes to it on the main loop, at any time.
  static SilentDaemon daemon;
  daemon.wait_ms = wait_ms;
  gdk_event_handler_set(&on_event, &daemon, nullptr);
}

}  // namespace shell::gtk
