#pragma once

// Keys and clicks reach a web view's page in the order they were made.
//
// The web engine sends a view's key events to its page one at a time: a
// key waits in the engine until the page has handled the one before. Its
// mouse events go by a queue of their own, which waits for the page in the
// same way but not for the keys. A page busy with the keys of a word (a
// field redrawn at each letter) so takes a click made just after the last
// letter before that letter, and the letter lands in the field clicked; a
// page busy with a click takes the keys typed right after it before the
// button's release, and a control that acts on the click (an editor that
// places its cursor, a field that takes the keys) misses them.
//
// A click that comes while keys may still be on their way is therefore
// held, and a mark is sent behind those keys: a key press the page never
// sees, which a script of the shell's own (in a script world of its own,
// out of the page's reach) takes from the page and answers. The answer
// comes once every key before it was handled. Likewise, once a button is
// let go over the page, whatever comes next waits until that script says
// the page had the release. Everything that came meanwhile (keys, the
// pointer's moves, clicks) is held and goes to the page afterwards in the
// order it came, from the main loop, never from inside the handling of
// another event. A wait not answered within `kAnswerWaitMs` (a click on
// the page's scroll bar, a page that hangs) lets the held events go.
//
// Order is the order the events were made in, by the display server's
// time on each: a window manager that takes each click before the program
// lets it go on a moment later, after keys the person made just after it.
// Such a click goes before those keys if they are held, and at once if
// they went to the engine already (holding it would put it after them).
//
// Nothing is held for a page that has not said its script is there (a
// page still loading, one that failed to load): no answer would come.
//
// A global hot key comes to the program past its views: the X server hands
// it over directly. Made just after a click a view still holds, it would
// act first, and the click would then land after what the hot key opened
// and take the focus back. A view that holds input says so to the
// program's `HeldInput`, and the hot key's work waits there until no view
// does.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <set>

namespace shell::gtk {

class HeldInput;

class InputOrder {
 public:
  static constexpr guint kAnswerWaitMs = 2000;

  // Main thread; before the view loads its first page, so that the
  // shell's script is in every page the view shows. `held` hears whenever
  // the view starts and stops holding input.
  InputOrder(WebKitWebView* view, std::shared_ptr<HeldInput> held);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

 private:
  // What the held events wait for.
  enum class Wait { nothing, keys, release };

  // What a key event is known by once it went to the engine: the engine
  // hands a key press the page did not take back to the toolkit, which
  // delivers it to the view again; that one is not the person's, and the
  // engine counts on seeing it at once (it lets the next key it is given
  // go by the page otherwise).
  struct KeySeen {
    GdkEventType type = GDK_NOTHING;
    guint32 time = 0;
    guint16 keycode = 0;
  };

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data);
  static void on_answer(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_unanswered(gpointer data);
  static gboolean on_release_due(gpointer data);

  bool handed_back(const GdkEventKey& event) const;
  void remember(const GdkEventKey& event);
  void hold(const GdkEvent* event);
  // Sends the mark behind the keys sent so far; false when the view cannot
  // take one (not on screen).
  bool send_mark();
  void wait_for(Wait what);
  // The wait is over: the held events go at the main loop's next turn.
  void stop_waiting();
  // The held events to the view in their order, until one that must wait
  // again: a click behind keys not yet handled, whatever follows a release.
  void release();
  void pass(GdkEvent* event);
  // Tells `held_input_` whether this view holds input now.
  void say_whether_holding();

  WebKitWebView* view_;
  std::shared_ptr<HeldInput> held_input_;
  WebKitUserContentManager* content_;
  std::deque<GdkEvent*> held_;
  // Whether the page in the view said it has the shell's script.
  bool page_ready_ = false;
  // Whether a key went to the engine since the last mark was sent; whether
  // a key press other than a modifier's did, and the server's time of the
  // latest made of them.
  bool keys_since_mark_ = false;
  bool presses_since_mark_ = false;
  guint32 latest_press_ = 0;
  Wait waiting_ = Wait::nothing;
  // The count of marks sent: the last one's answer ends a wait for keys.
  unsigned mark_ = 0;
  guint answer_wait_ = 0;
  guint release_due_ = 0;
  // Set while the shell itself hands an event to the view.
  bool passing_ = false;
  std::array<KeySeen, 32> sent_{};
  std::size_t next_sent_ = 0;
};

// The views that hold input, and the work that waits for them. Main thread.
class HeldInput {
 public:
  // The longest a held click keeps input waiting: behind the keys before
  // it, then for its release.
  static constexpr guint kLongestWaitMs = 2 * InputOrder::kAnswerWaitMs;

  HeldInput() = default;
  ~HeldInput();
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

  // Runs `work` once no view holds input, after the events the display
  // server sent before it (a click among them may hold it), and after
  // `kLongestWaitMs` at the latest; work goes in the order given.
  void after_held(std::function<void()> work);
  // Holds input while `under_way` says a click is still on its way to the
  // program, asked every few milliseconds for `kAnswerWaitMs` at most.
  void while_click_under_way(std::function<bool()> under_way);

 private:
  friend class InputOrder;
  void holds(const InputOrder* view, bool holding);
  // The waiting work goes at the main loop's next turn, from there never
  // inside the handling of an event.
  void schedule();
  void run_waiting(bool held_or_not);
  static gboolean on_due(gpointer data);
  static gboolean on_too_long(gpointer data);
  static gboolean on_ask_click(gpointer data);
  bool held() const { return !holding_.empty() || ask_click_ != 0; }

  std::set<const InputOrder*> holding_;
  std::function<bool()> click_under_way_;
  guint ask_click_ = 0;
  gint64 click_asked_since_ = 0;
  std::deque<std::function<void()>> waiting_;
  guint due_ = 0;
  guint too_long_ = 0;
};

}  // namespace shell::gtk
