#include "input_order.h"

#include <gdk/gdkx.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
// clang-format on

#include <algorithm>
#include <iterator>

#include "orvane_utils/log.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kInputOrderTarget = "shell::gtk";

// The script world the answers come from; pages have no way into it.
constexpr const char* kOrderWorld = "tavrel-input-order";
constexpr const char* kOrderHandler = "tavrelInputOrder";

// Function keys from no key of the keyboard: the page sees one as key code
// 124 (F13) to 135 (F24) from a key it cannot name, which no key a person
// presses is. Marks take the first eleven in turn, so that the answer to a
// mark whose wait ran out does not end the wait for a later one; the last
// takes up a key the engine handed back to a window put away.
constexpr guint kOrderFirstMarkKey = GDK_KEY_F13;
constexpr unsigned kOrderMarkKeys = 11;
constexpr guint kOrderTakeUpKey = GDK_KEY_F24;

// What the shell's script answers; a mark's answer is `kOrderMarkHad` and
// its place among the mark keys.
constexpr gint32 kOrderReleaseHad = 1;
constexpr gint32 kOrderScriptHere = 2;
constexpr gint32 kOrderKeyHad = 3;
constexpr gint32 kOrderMarkHad = 10;

// Taken in the capture phase at the window, before any of the page's own
// listeners (this script runs before the page's). Only the engine's own
// events count, so a page cannot end a wait early. The mark goes no
// further: no listener of the page sees it, and it does nothing there. A
// button let go is answered as the first event the page makes of it
// reaches the window, once: the page's own handling of it (its click among
// them) runs on in the same turn of the page's process, before any key
// sent after the answer.
constexpr const char* kOrderScript = R"JS((function () {
  "use strict";
  const port = window.webkit.messageHandlers.tavrelInputOrder;
  const key = (event) => {
    if (!event.isTrusted) return;
    if (event.keyCode >= 124 && event.keyCode <= 135 && event.code === "Unidentified") {
      event.stopImmediatePropagation();
      event.preventDefault();
      if (event.type === "keydown") port.postMessage(10 + event.keyCode - 124);
      return;
    }
    port.postMessage(3);
  };
  window.addEventListener("keydown", key, true);
  window.addEventListener("keyup", key, true);
  let answered = false;
  window.addEventListener("pointerup", (event) => {
    if (!event.isTrusted || event.pointerType !== "mouse") return;
    answered = true;
    port.postMessage(1);
  }, true);
  window.addEventListener("mouseup", (event) => {
    if (!event.isTrusted) return;
    if (!answered) port.postMessage(1);
    answered = false;
  }, true);
  port.postMessage(2);
})();)JS";

bool order_is_press(const GdkEvent* event) {
  return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
}

// A release of one of the three buttons the page hears of; others (a
// mouse's side buttons) make no event there.
bool order_is_page_release(const GdkEvent* event) {
  return event->type == GDK_BUTTON_RELEASE && event->button.button >= 1 && event->button.button <= 3;
}

bool order_is_key(const GdkEvent* event) { return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE; }

// Whether the server's time `a` is later than or the same as `b`, across
// the wrap of its 32-bit count of milliseconds.
bool order_not_before(guint32 a, guint32 b) { return static_cast<gint32>(a - b) >= 0; }

// Notes a button's press in the display connection's queue, taking none.
struct OrderQueuedPress {
  int input_extension = -1;
  bool seen = false;
};

Bool order_note_press(Display*, XEvent* event, XPointer data) {
  auto* queued = reinterpret_cast<OrderQueuedPress*>(data);
  if (event->type == ButtonPress) queued->seen = true;
  if (event->type == GenericEvent && event->xcookie.extension == queued->input_extension &&
      event->xcookie.evtype == XI_ButtonPress) {
    queued->seen = true;
  }
  return False;
}

// A key press of the shell's own, as the engine hands it back when the
// page did not take it: a mark, or the key that takes up a lost one.
bool order_is_own_key(const GdkEventKey& event) {
  return event.keyval >= kOrderFirstMarkKey && event.keyval <= kOrderTakeUpKey && event.hardware_keycode == 0 &&
         event.send_event != 0;
}

bool order_is_mark(const GdkEventKey& event) {
  return order_is_own_key(event) && event.keyval < kOrderFirstMarkKey + kOrderMarkKeys;
}

// A key press of the shell's own for `window`, from the keyboard.
GdkEvent* order_own_key(GdkWindow* window, guint keyval) {
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(window));
  key->key.send_event = TRUE;
  key->key.time = GDK_CURRENT_TIME;
  key->key.keyval = keyval;
  key->key.hardware_keycode = 0;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  if (GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr) {
    gdk_event_set_device(key, keyboard);
  }
  return key;
}

}  // namespace

void FreeTurns::start(guint ms, void (*done)(gpointer), gpointer data) {
  stop();
  turns_left_ = std::max(1u, ms / kTurnMs);
  done_ = done;
  data_ = data;
  // Below everything the toolkit and the engine do on the loop: a turn
  // comes only once the loop has nothing more urgent to do.
  source_ = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kTurnMs, &FreeTurns::on_turn, this, nullptr);
}

void FreeTurns::stop() {
  if (source_ == 0) return;
  g_source_remove(source_);
  source_ = 0;
}

gboolean FreeTurns::on_turn(gpointer self) {
  auto* turns = static_cast<FreeTurns*>(self);
  // The next turn is counted from now, however late this one came.
  if (--turns->turns_left_ > 0) return G_SOURCE_CONTINUE;
  turns->source_ = 0;  // this source ends here
  turns->done_(turns->data_);
  return G_SOURCE_REMOVE;
}

InputOrder::InputOrder(WebKitWebView* view, std::shared_ptr<HeldInput> held)
    : view_(view), held_input_(std::move(held)), content_(webkit_web_view_get_user_content_manager(view)) {
  g_signal_connect(content_, "script-message-received::tavrelInputOrder", G_CALLBACK(&InputOrder::on_answer),
                   this);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kOrderHandler, kOrderWorld);
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kOrderScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOrderWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&InputOrder::on_load_changed), this);
  // Before the view's own handlers, which hand the events to the engine.
  g_signal_connect(view_, "key-press-event", G_CALLBACK(&InputOrder::on_key), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(&InputOrder::on_key), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&InputOrder::on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&InputOrder::on_button), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&InputOrder::on_motion), this);
  g_signal_connect(view_, "unmap", G_CALLBACK(&InputOrder::on_unmap), this);
  held_input_->views_.insert(this);
}

InputOrder::~InputOrder() {
  if (release_due_ != 0) g_source_remove(release_due_);
  if (ask_click_ != 0) g_source_remove(ask_click_);
  if (click_in_ != 0) g_source_remove(click_in_);
  if (mark_due_ != 0) g_source_remove(mark_due_);
  held_input_->views_.erase(this);
  if (held_input_->last_keyed_ == this) held_input_->last_keyed_ = nullptr;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content_, kOrderHandler, kOrderWorld);
  for (GdkEvent* event : held_) gdk_event_free(event);
  held_input_->holds(this, false);
}

bool InputOrder::window_has_the_keyboard() const {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  GdkWindow* window = gtk_widget_get_window(top);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return false;
  // Asked of the server: the toolkit says no window of ours is active
  // while a hot key's grab lasts.
  Display* x = GDK_WINDOW_XDISPLAY(window);
  const ::Window own = GDK_WINDOW_XID(window);
  ::Window focus = None;
  int revert_to = 0;
  XGetInputFocus(x, &focus, &revert_to);
  if (focus == own) return true;
  if (focus == None || focus == PointerRoot) return false;
  // The toolkit gives the focus to a window of its own inside the window.
  ::Window root = None;
  ::Window parent = None;
  ::Window* children = nullptr;
  unsigned count = 0;
  GdkDisplay* display = gdk_window_get_display(window);
  gdk_x11_display_error_trap_push(display);
  const bool asked = XQueryTree(x, focus, &root, &parent, &children, &count) != 0;
  gdk_x11_display_error_trap_pop_ignored(display);
  if (children != nullptr) XFree(children);
  return asked && parent == own;
}

void InputOrder::catch_up() {
  // Only the view the last keys went to, while its window has the
  // keyboard: a page put away (a panel its last key hid) or left for
  // another program takes no mark, and a hot key never waits for it. A
  // view that waits or holds events already holds input until its page
  // has them in order.
  if (held_input_->last_keyed_ != this || !gtk_widget_get_mapped(GTK_WIDGET(view_))) return;
  if (!page_ready_ || !keys_on_their_way() || waiting_ != Wait::nothing || !held_.empty()) return;
  if (!window_has_the_keyboard()) return;
  wait_for(Wait::keys);
  // The mark goes from the main loop: this comes from inside the handling
  // of the hot key.
  if (mark_due_ == 0) mark_due_ = g_idle_add_full(G_PRIORITY_DEFAULT, &InputOrder::on_mark_due, this, nullptr);
}

gboolean InputOrder::on_mark_due(gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  self->mark_due_ = 0;  // this source ends here
  // Unless the wait ended meanwhile (a new page, a held click's mark).
  if (self->waiting_ == Wait::keys && !self->send_mark()) self->stop_waiting();
  return G_SOURCE_REMOVE;
}

void InputOrder::say_whether_holding() {
  held_input_->holds(this, waiting_ != Wait::nothing || (!held_.empty() && !first_held_waits_for_work()));
}

bool InputOrder::handed_back(const GdkEventKey& event) const {
  return std::any_of(sent_.begin(), sent_.end(), [&](const KeySeen& seen) {
    return seen.type == event.type && seen.time == event.time && seen.keycode == event.hardware_keycode;
  });
}

void InputOrder::given(const GdkEventKey& event) {
  if (event.type == GDK_KEY_PRESS) pressed_since_put_away_ = true;
  sent_[next_sent_] = KeySeen{event.type, event.time, event.hardware_keycode};
  next_sent_ = (next_sent_ + 1) % sent_.size();
  ++keys_given_;
  held_input_->last_keyed_ = this;
}

bool InputOrder::only_later_keys_on_their_way(guint32 time) const {
  // The keys on their way are the latest given; a count the page's answers
  // do not square with is no ground to let a click go.
  if (keys_had_ > keys_given_ || keys_given_ - keys_had_ > sent_.size()) return false;
  const std::size_t on_their_way = keys_given_ - keys_had_;
  const KeySeen& earliest = sent_[(next_sent_ + sent_.size() - on_their_way) % sent_.size()];
  return order_not_before(earliest.time, time);
}

gboolean InputOrder::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (self->passing_) return FALSE;
  // The page handled a key of the shell's own without taking it (the key
  // was in a frame the shell's script is not in); for a mark, every key
  // before it was handled too.
  if (order_is_own_key(*event)) {
    if (event->type == GDK_KEY_PRESS && order_is_mark(*event)) {
      self->mark_came_back(event->keyval - kOrderFirstMarkKey);
    }
    return FALSE;
  }
  // A key the page left to the window comes by once more, on its way to
  // the window: never held, as the engine waits for it.
  if (self->handed_back(*event)) return FALSE;
  // A click made just before this key goes first, wherever it still is.
  const ClickUnderWay click = self->click_before(*event);
  // A key that comes after one that overtook a click was made after that
  // click too: a key let go at once among them, which may come in before
  // the click does, all in the millisecond of the click.
  const bool behind_click = click != ClickUnderWay::no || !self->behind_click_.empty();
  // A key that comes after a global hot key whose work has not run yet
  // goes after that work.
  const std::uint64_t after_work = self->held_input_->works_before_a_key();
  if (self->waiting_ != Wait::nothing || !self->held_.empty()) {
    self->hold(reinterpret_cast<GdkEvent*>(event), behind_click, after_work);
    return TRUE;
  }
  if (click != ClickUnderWay::no) {
    self->hold(reinterpret_cast<GdkEvent*>(event), true, after_work);
    self->wait_for_click(click == ClickUnderWay::elsewhere, event->time);
    return TRUE;
  }
  if (after_work != 0) {
    self->hold(reinterpret_cast<GdkEvent*>(event), false, after_work);
    return TRUE;
  }
  self->take_up_a_lost_hand_back();
  self->given(*event);
  return FALSE;
}

ClickUnderWay InputOrder::click_before(const GdkEventKey& event) {
  if (event.type != GDK_KEY_PRESS || !page_ready_) return ClickUnderWay::no;
  return held_input_->click_under_way(event.time);
}

gboolean InputOrder::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (self->passing_) return FALSE;
  if (self->waiting_ != Wait::nothing || !self->held_.empty()) {
    self->hold(reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }
  const auto* any = reinterpret_cast<const GdkEvent*>(event);
  if (!self->page_ready_ || !order_is_press(any) || !self->keys_on_their_way()) return FALSE;
  // Every key still on its way was made at the click's time or after it:
  // the click came late (the toolkit or a window manager that takes each
  // click first let it go on only after them). Held, it would surely go to
  // the page after them; at once, it goes before them by its own queue.
  if (self->only_later_keys_on_their_way(event->time)) return FALSE;
  // The mark goes from the main loop, not from inside this handler.
  self->hold(any);
  self->stop_waiting();
  return TRUE;
}

gboolean InputOrder::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (self->passing_ || (self->waiting_ == Wait::nothing && self->held_.empty())) return FALSE;
  self->hold(reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

void InputOrder::hold(const GdkEvent* event, bool behind_click, std::uint64_t after_work) {
  // A button's event that comes after keys made later than it (a window
  // manager held it up) goes before them, as it was made; so does one
  // made in the same millisecond as the keys that came while it was on its
  // way (a key press, and every key event after it).
  auto at = held_.end();
  if (!order_is_key(event)) {
    const guint32 time = gdk_event_get_time(event);
    const auto after_it = [&](const GdkEvent* key) {
      const guint32 key_time = gdk_event_get_time(key);
      return !order_not_before(time, key_time) || (time == key_time && behind_click_.contains(key));
    };
    while (at != held_.begin() && order_is_key(*std::prev(at)) && after_it(*std::prev(at))) --at;
  }
  GdkEvent* copy = gdk_event_copy(event);
  held_.insert(at, copy);
  if (behind_click) behind_click_.insert(copy);
  if (after_work != 0) after_work_.emplace(copy, after_work);
  say_whether_holding();
}

bool InputOrder::first_held_waits_for_work() const {
  if (held_.empty()) return false;
  const auto it = after_work_.find(held_.front());
  return it != after_work_.end() && it->second > held_input_->works_done_;
}

void InputOrder::work_ran() {
  if (held_.empty() || waiting_ != Wait::nothing || !after_work_.contains(held_.front())) return;
  say_whether_holding();
  if (first_held_waits_for_work()) return;
  // Below the main loop's other work: the tasks the hot key's work posted
  // (a script for the page among them) go first.
  if (release_due_ != 0) g_source_remove(release_due_);
  release_due_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &InputOrder::on_release_due, this, nullptr);
}

bool InputOrder::send_mark() {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
  if (window == nullptr || !gtk_widget_get_realized(GTK_WIDGET(view_))) return false;
  GdkEvent* mark = order_own_key(window, kOrderFirstMarkKey + (++marks_sent_ % kOrderMarkKeys));
  wait_for(Wait::keys);
  pass(mark);
  gdk_event_free(mark);
  return true;
}

void InputOrder::wait_for(Wait what) {
  waiting_ = what;
  answer_wait_.start(kAnswerWaitMs, &InputOrder::on_unanswered, this);
  say_whether_holding();
}

void InputOrder::wait_for_click(bool with_another_program, guint32 key_time) {
  wait_for(Wait::click);
  if (!with_another_program) return let_click_in();
  click_key_time_ = key_time;
  click_asked_since_ = g_get_monotonic_time();
  ask_click_ = g_timeout_add(5, &InputOrder::on_ask_click, this);
}

void InputOrder::let_click_in() {
  // Below the toolkit's events: they are all handled first.
  if (click_in_ == 0) click_in_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &InputOrder::on_click_in, this, nullptr);
}

gboolean InputOrder::on_ask_click(gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  const bool too_long = g_get_monotonic_time() - self->click_asked_since_ > gint64{kClickWaitMs} * 1000;
  if (!too_long && self->held_input_->pointer_taken_elsewhere(self->click_key_time_)) return G_SOURCE_CONTINUE;
  self->ask_click_ = 0;  // this source ends here
  if (too_long) {
    orvane_utils::log::info(kInputOrderTarget, "[Shell] another program kept the pointer {} ms; keys go on",
                            kClickWaitMs);
    self->held_input_->pointer_kept_elsewhere();
  }
  self->let_click_in();
  return G_SOURCE_REMOVE;
}

gboolean InputOrder::on_click_in(gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  self->click_in_ = 0;  // this source ends here
  if (self->waiting_ == Wait::click) self->stop_waiting();
  return G_SOURCE_REMOVE;
}

void InputOrder::mark_came_back(guint mark) {
  if (waiting_ != Wait::keys || mark != marks_sent_ % kOrderMarkKeys) return;
  // Every key given before the mark has reached the page.
  keys_had_ = keys_given_;
  stop_waiting();
}

void InputOrder::stop_waiting() {
  waiting_ = Wait::nothing;
  answer_wait_.stop();
  for (guint* source : {&ask_click_, &click_in_}) {
    if (*source == 0) continue;
    g_source_remove(*source);
    *source = 0;
  }
  if (release_due_ == 0 && !held_.empty()) {
    release_due_ = g_idle_add_full(G_PRIORITY_DEFAULT, &InputOrder::on_release_due, this, nullptr);
  }
  say_whether_holding();
}

void InputOrder::pass(GdkEvent* event) {
  if (event->type == GDK_KEY_PRESS) {
    take_up_a_lost_hand_back();
    pressed_since_put_away_ = true;
  }
  passing_ = true;
  (void)gtk_widget_event(GTK_WIDGET(view_), event);
  passing_ = false;
}

void InputOrder::take_up_a_lost_hand_back() {
  if (!hand_back_may_be_lost_) return;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
  // Only on screen: the toolkit would drop this one too.
  if (window == nullptr || !gdk_window_is_viewable(window)) return;
  hand_back_may_be_lost_ = false;
  GdkEvent* key = order_own_key(window, kOrderTakeUpKey);
  passing_ = true;
  (void)gtk_widget_event(GTK_WIDGET(view_), key);
  passing_ = false;
  gdk_event_free(key);
}

void InputOrder::on_unmap(GtkWidget*, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  // A key press given before may still be with the page, and come back
  // while the view is away.
  self->hand_back_may_be_lost_ = self->hand_back_may_be_lost_ || self->pressed_since_put_away_;
  self->pressed_since_put_away_ = false;
}

void InputOrder::on_answer(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  const gint32 answer = jsc_value_to_int32(webkit_javascript_result_get_js_value(result));
  switch (answer) {
    case kOrderScriptHere:
      self->page_ready_ = true;
      break;
    case kOrderKeyHad:
      ++self->keys_had_;
      break;
    case kOrderReleaseHad:
      if (self->waiting_ == Wait::release) self->stop_waiting();
      break;
    default:
      if (answer >= kOrderMarkHad && answer < kOrderMarkHad + static_cast<gint32>(kOrderMarkKeys)) {
        self->mark_came_back(static_cast<guint>(answer - kOrderMarkHad));
      }
      break;
  }
}

void InputOrder::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Until the new page replaces it, the page shown stays, takes the keys
  // and clicks and answers for them (a navigation waiting for its server,
  // or one that fails, leaves it there). Once replaced, it answers no
  // more; the next one says when its script is there.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<InputOrder*>(data);
  self->page_ready_ = false;
  self->keys_had_ = self->keys_given_;
  if (self->waiting_ != Wait::nothing) self->stop_waiting();
}

void InputOrder::on_unanswered(gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  orvane_utils::log::info(kInputOrderTarget,
                          "[Shell] the page did not answer within {} ms of free main loop; {} held events go on",
                          kAnswerWaitMs, self->held_.size());
  if (self->waiting_ == Wait::keys) self->keys_had_ = self->keys_given_;
  self->stop_waiting();
}

gboolean InputOrder::on_release_due(gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  self->release_due_ = 0;  // this source ends here
  self->release();
  return G_SOURCE_REMOVE;
}

void InputOrder::release() {
  // The keys held behind a click go only after the page had its release.
  bool click_went = false;
  while (waiting_ == Wait::nothing && !held_.empty() && !first_held_waits_for_work()) {
    GdkEvent* event = held_.front();
    // Keys let go before this click must reach the page before it too.
    if (order_is_press(event) && page_ready_ && keys_on_their_way() && send_mark()) return;
    held_.pop_front();
    behind_click_.erase(event);
    after_work_.erase(event);
    pass(event);
    if (order_is_key(event)) given(event->key);
    if (order_is_press(event)) click_went = true;
    if (click_went && order_is_page_release(event) && page_ready_) wait_for(Wait::release);
    gdk_event_free(event);
  }
  // A hot key pressed while these keys were held waits for them to reach
  // the page, as it would have had they gone at once.
  if (held_.empty() && held_input_->works_before_a_key() != 0) catch_up();
  say_whether_holding();
}

HeldInput::~HeldInput() {
  if (due_ != 0) g_source_remove(due_);
  if (ask_click_ != 0) g_source_remove(ask_click_);
}

void HeldInput::after_held(std::function<void()> work) {
  waiting_.push_back(std::move(work));
  ++works_asked_;
  if (!too_long_.running()) too_long_.start(kLongestWaitMs, &HeldInput::on_too_long, this);
  if (!held()) schedule();
}

void HeldInput::while_keys_on_their_way() {
  for (InputOrder* view : views_) view->catch_up();
}

void HeldInput::while_click_under_way(guint32 time) {
  if (ask_click_ != 0 || click_under_way(time) != ClickUnderWay::elsewhere) return;
  click_key_time_ = time;
  click_asked_since_ = g_get_monotonic_time();
  ask_click_ = g_timeout_add(5, &HeldInput::on_ask_click, this);
}

gboolean HeldInput::on_ask_click(gpointer data) {
  auto* self = static_cast<HeldInput*>(data);
  const bool too_long =
      g_get_monotonic_time() - self->click_asked_since_ > gint64{InputOrder::kClickWaitMs} * 1000;
  if (!too_long && self->pointer_taken_elsewhere(self->click_key_time_)) return G_SOURCE_CONTINUE;
  self->ask_click_ = 0;  // this source ends here
  if (too_long) self->pointer_kept_elsewhere();
  if (!self->held() && !self->waiting_.empty()) self->schedule();
  return G_SOURCE_REMOVE;
}

bool HeldInput::pointer_taken_elsewhere(guint32 time) const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // Asked by a grab dated well after the server's present time, which the
  // server refuses after telling a grab of another program (the one answer
  // wanted here) and never makes: a window manager that takes each click
  // first holds the pointer from the press until it lets the click go on
  // to the window clicked.
  constexpr guint32 kWellAfter = 1u << 30;
  return XGrabPointer(x, DefaultRootWindow(x), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                      time + kWellAfter) == AlreadyGrabbed;
}

ClickUnderWay HeldInput::click_under_way(guint32 time) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return ClickUnderWay::no;
  if (pointer_taken_elsewhere(time)) {
    if (!pointer_kept_elsewhere_) return ClickUnderWay::elsewhere;
  } else {
    pointer_kept_elsewhere_ = false;
  }
  // The grab's answer came after every event the server sent before it.
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  if (!input_extension_known_) {
    int event_base = 0;
    int error_base = 0;
    if (!XQueryExtension(x, "XInputExtension", &input_extension_, &event_base, &error_base)) input_extension_ = -1;
    input_extension_known_ = true;
  }
  OrderQueuedPress queued{input_extension_};
  XEvent unused;
  (void)XCheckIfEvent(x, &unused, &order_note_press, reinterpret_cast<XPointer>(&queued));
  return queued.seen ? ClickUnderWay::queued : ClickUnderWay::no;
}

void HeldInput::holds(const InputOrder* view, bool holding) {
  if (holding) {
    holding_.insert(view);
  } else if (holding_.erase(view) != 0 && !held() && !waiting_.empty()) {
    schedule();
  }
}

void HeldInput::schedule() {
  // Behind the events the display server sent meanwhile: a click that
  // just came is handed to its view first, and holds the work again.
  if (due_ == 0) due_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &HeldInput::on_due, this, nullptr);
}

void HeldInput::run_waiting(bool held_or_not) {
  while (!waiting_.empty() && (held_or_not || !held())) {
    const std::function<void()> work = std::move(waiting_.front());
    waiting_.pop_front();
    work();
    ++works_done_;
    // The keys made after it now hold input, ahead of the next work.
    for (InputOrder* view : views_) view->work_ran();
  }
  if (waiting_.empty()) too_long_.stop();
}

gboolean HeldInput::on_due(gpointer data) {
  auto* self = static_cast<HeldInput*>(data);
  self->due_ = 0;  // this source ends here
  self->run_waiting(false);
  return G_SOURCE_REMOVE;
}

void HeldInput::on_too_long(gpointer data) {
  auto* self = static_cast<HeldInput*>(data);
  orvane_utils::log::info(kInputOrderTarget,
                          "[Shell] input was still held after {} ms of free main loop; {} waiting actions go on",
                          kLongestWaitMs, self->waiting_.size());
  self->run_waiting(true);
}

}  // namespace shell::gtk
