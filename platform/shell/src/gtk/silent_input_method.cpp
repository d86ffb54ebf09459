#include "silent_input_method.h"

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
};

// Whether the server's time `a` is later than or the same as `b`, across
// the wrap of its 32-bit count of milliseconds.
bool not_before(guint32 a, guint32 b) { return static_cast<gint32>(a - b) >= 0; }

void on_event(GdkEvent* event, gpointer data) {
  const bool key = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
  // Keys sent by another program, not typed, are left as they come.
  if (!key || event->key.send_event != 0) return gtk_main_do_event(event);
  auto* daemon = static_cast<SilentDaemon*>(data);
  GdkEventKey& typed = event->key;
  if (daemon->silent && not_before(daemon->typed_until, typed.time)) {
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
  // typed while the loop waited; a few typed later ask again.
  daemon->typed_until = typed.time + static_cast<guint32>(waited_ms);
  orvane_utils::log::info("shell::gtk",
                          "[Shell] the input method did not answer a key within {} ms; the keys typed meanwhile go on "
                          "past it",
                          daemon->wait_ms);
}

}  // namespace

void pass_keys_typed_while_the_input_method_hangs(guint wait_ms) {
  // For the life of the process, as the toolkit's own handler it stands for.
  static SilentDaemon daemon;
  daemon.wait_ms = wait_ms;
  gdk_event_handler_set(&on_event, &daemon, nullptr);
}

}  // namespace shell::gtk
