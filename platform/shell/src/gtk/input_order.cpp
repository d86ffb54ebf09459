#include "input_order.h"

#include <algorithm>

namespace shell::gtk {
namespace {

// The script world the mark is taken in; pages have no way into it.
constexpr const char* kOrderWorld = "tavrel-input-order";
constexpr const char* kOrderHandler = "tavrelInputOrder";

// A function key from no key of the keyboard: the page sees it as key code
// 135 (F24) from a key it cannot name, which no key a person presses is.
constexpr guint kMarkKey = GDK_KEY_F24;

// The mark is taken in the capture phase at the window, before any of the
// page's own listeners (this script runs before the page's), and goes no
// further: no listener of the page sees it, and it does nothing there.
constexpr const char* kOrderScript = R"JS((function () {
  "use strict";
  const port = window.webkit.messageHandlers.tavrelInputOrder;
  window.addEventListener("keydown", (event) => {
    if (event.keyCode !== 135 || event.code !== "Unidentified") return;
    event.stopImmediatePropagation();
    event.preventDefault();
    port.postMessage(0);
  }, true);
})();)JS";

}  // namespace

InputOrder::InputOrder(WebKitWebView* view)
    : view_(view), content_(webkit_web_view_get_user_content_manager(view)) {
  g_signal_connect(content_, "script-message-received::tavrelInputOrder",
                   G_CALLBACK(&InputOrder::on_mark_answered), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kOrderHandler, kOrderWorld);
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kOrderScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOrderWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Before the view's own handlers, which hand the events to the engine.
  g_signal_connect(view_, "key-press-event", G_CALLBACK(&InputOrder::on_key), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(&InputOrder::on_key), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&InputOrder::on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&InputOrder::on_button), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&InputOrder::on_motion), this);
}

InputOrder::~InputOrder() {
  if (mark_wait_ != 0) g_source_remove(mark_wait_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  for (GdkEvent* event : held_) gdk_event_free(event);
}

bool InputOrder::went_before(const GdkEventKey& event) const {
  return std::any_of(sent_.begin(), sent_.end(), [&](const KeySeen& seen) {
    return seen.type == event.type && seen.time == event.time && seen.keycode == event.hardware_keycode;
  });
}

void InputOrder::remember(const GdkEventKey& event) {
  sent_[next_sent_] = KeySeen{event.type, event.time, event.hardware_keycode};
  next_sent_ = (next_sent_ + 1) % sent_.size();
  keys_since_mark_ = true;
}

gboolean InputOrder::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (self->passing_) return FALSE;
  // A key the page left to the window comes by once more: it is on its
  // way to the window, not to the page.
  if (self->went_before(*event)) return FALSE;
  if (!self->held_.empty()) {
    self->hold(reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }
  self->remember(*event);
  return FALSE;
}

gboolean InputOrder::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (self->passing_) return FALSE;
  if (!self->held_.empty()) {
    self->hold(reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }
  if (event->type == GDK_BUTTON_RELEASE || !self->keys_since_mark_) return FALSE;
  if (!self->send_mark()) return FALSE;
  self->hold(reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

gboolean InputOrder::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (self->passing_ || self->held_.empty()) return FALSE;
  self->hold(reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

void InputOrder::hold(const GdkEvent* event) { held_.push_back(gdk_event_copy(event)); }

bool InputOrder::send_mark() {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
  if (window == nullptr || !gtk_widget_get_realized(GTK_WIDGET(view_))) return false;
  GdkEvent* mark = gdk_event_new(GDK_KEY_PRESS);
  mark->key.window = GDK_WINDOW(g_object_ref(window));
  mark->key.send_event = TRUE;
  mark->key.time = GDK_CURRENT_TIME;
  mark->key.keyval = kMarkKey;
  mark->key.hardware_keycode = 0;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  if (GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr) {
    gdk_event_set_device(mark, keyboard);
  }
  pass(mark);
  // A mark the page never took (it is still loading) comes back as keys
  // the page left do: let through, as they are.
  remember(mark->key);
  gdk_event_free(mark);
  keys_since_mark_ = false;
  awaiting_mark_ = true;
  if (mark_wait_ != 0) g_source_remove(mark_wait_);
  mark_wait_ = g_timeout_add(kMarkWaitMs, &InputOrder::on_mark_unanswered, this);
  return true;
}

void InputOrder::pass(GdkEvent* event) {
  passing_ = true;
  (void)gtk_widget_event(GTK_WIDGET(view_), event);
  passing_ = false;
}

void InputOrder::on_mark_answered(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (!self->awaiting_mark_) return;  // a mark given up on
  self->let_go();
}

gboolean InputOrder::on_mark_unanswered(gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  self->mark_wait_ = 0;  // this source ends here
  self->let_go();
  return G_SOURCE_REMOVE;
}

void InputOrder::let_go() {
  awaiting_mark_ = false;
  if (mark_wait_ != 0) {
    g_source_remove(mark_wait_);
    mark_wait_ = 0;
  }
  while (!held_.empty()) {
    GdkEvent* event = held_.front();
    const GdkEventType type = event->type;
    const bool press = type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS;
    // Keys let go before this click must reach the page before it too.
    if (press && keys_since_mark_ && send_mark()) return;
    held_.pop_front();
    pass(event);
    if (type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE) remember(event->key);
    gdk_event_free(event);
  }
}

}  // namespace shell::gtk
