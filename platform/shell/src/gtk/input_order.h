#pragma once

// Keys and clicks reach a web view's page in the order they were made.
//
// The web engine sends a view's key events to its page one at a time: a
// key waits in the engine until the page has handled the one before. Its
// mouse events go by a queue of their own, which waits for the page in the
// same way but not for the keys. A page busy with the keys of a word (a
// field drawn anew at each letter, a machine under load) so takes a click
// made just after the last letter before that letter, and the letter lands
// in the field clicked. Nothing of this is the toolkit's: its own input
// method context hands each key on at once. An asynchronous input method
// (ibus) is another matter: it takes each key to its daemon before any
// widget sees it, and a click made in that moment reaches the view first.
// That wait is not seen here.
//
// A script in a script world of the shell's own, out of the page's reach,
// says which keys the page has had. A click made while some key the view
// was given has not reached the page yet is held, and a mark is sent
// behind those keys: a key press the page never sees, which that script
// takes first and answers. Once it answers, every key before it was
// handled, and the click goes. Whatever the person does meanwhile (keys,
// the pointer's moves, the button let go, another click) is held behind it
// and goes in the order it came; keys held behind a click go once the page
// has had the button's release, so a control that acts on the release (an
// editor that places its cursor there, a field that takes the keys) has
// them after it. Held events go from the main loop, never from inside the
// handling of another event. A wait not answered within `kAnswerWaitMs`
// (a page that hangs, a click on a scroll bar) lets the held events go.
// That time is the main loop's free time (`FreeTurns`): the page answers
// by the engine's messages, which the loop reads only once it is done
// with the toolkit's events, so time the loop spent on those (an input
// method whose daemon hangs holds it a second in each key's round trip,
// and a word typed meanwhile queues a second's worth a key) is no time
// the page had to answer in.
//
// A window manager that takes each click first (to raise or focus the
// window) holds the pointer, and the click with it, for a moment, while the
// keys go on: a key pressed right after the click would reach the view
// before it. A key press made while another program holds the pointer, or
// while a click is already on its way behind it, waits for that click, and
// goes after it.
//
// Clicks made while the page has every key go at once, as before: a page
// that keeps up with the person is never waited for. Nothing is held for a
// page whose script has not said it is there (a new page still loading);
// the page shown while a navigation waits for its server is still there,
// and keeps its order until the new one replaces it.
//
// A global hot key comes to the program past its views: the X server hands
// it over directly. Made just after a click a view still holds (or one a
// window manager has yet to let go on to the window), it would act first,
// and the click would then land after what the hot key opened and take the
// focus back. Made as the last key of a word comes up, its work (a field
// that takes the focus) would reach a page still busy with the word before
// the word's last letters, and they would land there. A view that holds
// input says so to the program's `HeldInput`, and the hot key's work waits
// there until no view does; a view whose page has not had every key yet
// sends a mark behind them and holds input until it comes back. The keys
// made after the hot key wait in their turn until its work has run, and
// go after what it asked of the main loop (a script for the page): typed
// on at once, they would reach the page first, and land where the hot
// key's work was to take them from.
//
// The engine hands a key press its page did not take (a modifier, mostly)
// back to the toolkit once the page is done with it, and takes the next
// key press the view is given for that second pass, on its way to the
// window. The toolkit drops a key press for a window that is not on
// screen: one handed back after the window was put away (Escape hid a
// panel while the Ctrl and Alt of the hot key that shows it again were
// still on their way) never comes, and the engine took the first key
// typed once the window was back for it. The page never had that key
// (it had its release). A view put away while a key press it was given
// may still come back is given first, once on screen again, a key press
// of the shell's own, ahead of the next key: one the engine takes for
// that lost pass, or else one that the shell's script takes at the page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace shell::gtk {

class HeldInput;

// A wait counted in turns of the main loop that found nothing more urgent
// to do (the toolkit's events, the engine's messages from its pages, the
// drawing), each one `kTurnMs` after the last: a stretch the loop spent
// blocked or busy counts as one turn, however long it was. On a loop
// that has nothing else to do, as long as the wait asked for. Main thread.
class FreeTurns {
 public:
  static constexpr guint kTurnMs = 100;

  FreeTurns() = default;
  ~FreeTurns() { stop(); }
  FreeTurns(const FreeTurns&) = delete;
  FreeTurns& operator=(const FreeTurns&) = delete;

  // Calls `done(data)` once `ms` of such turns have passed, from the main
  // loop; a wait already running starts over.
  void start(guint ms, void (*done)(gpointer), gpointer data);
  void stop();
  bool running() const { return source_ != 0; }

 private:
  static gboolean on_turn(gpointer self);

  guint source_ = 0;
  guint turns_left_ = 0;
  void (*done_)(gpointer) = nullptr;
  gpointer data_ = nullptr;
};

// Where a click made before a key may still be: with another program that
// holds the pointer (a window manager), or sent by the display server and
// not yet handled by the toolkit.
enum class ClickUnderWay { no, elsewhere, queued };

class InputOrder {
 public:
  static constexpr guint kAnswerWaitMs = 2000;
  // The longest a key waits for a click another program holds up; a
  // window manager lets one go within milliseconds.
  static constexpr guint kClickWaitMs = 500;

  // Main thread; before the view loads the page it is made for, so that
  // the shell's script is in every page the view shows. Lives as long as
  // the view's signals may fire (the window's lifetime). `held` hears
  // whenever the view starts and stops holding input.
  InputOrder(WebKitWebView* view, std::shared_ptr<HeldInput> held);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

 private:
  friend class HeldInput;

  // What the held events wait for: the keys before a click to reach the
  // page, a click's release to, a click still on its way to the view.
  enum class Wait { nothing, keys, release, click };

  // A key event as the view was given it, the latest `sent_` of them in
  // the order given. The engine hands a key the page did not take back to
  // the toolkit, which delivers it to the view once more: that one is not
  // the person's, is not counted again, and is never held (the engine
  // counts on seeing it at once).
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
  static void on_unanswered(gpointer data);
  static gboolean on_release_due(gpointer data);
  static gboolean on_ask_click(gpointer data);
  static gboolean on_click_in(gpointer data);
  static void on_unmap(GtkWidget*, gpointer data);

  // Whether some key the view was given has not reached the page yet.
  bool keys_on_their_way() const { return keys_given_ != keys_had_; }
  // Whether each key on its way was made at the server's `time` or later.
  bool only_later_keys_on_their_way(guint32 time) const;
  bool handed_back(const GdkEventKey& event) const;
  void given(const GdkEventKey& event);
  // Holds a copy of `event`; `behind_click` for a key press that came
  // while a click was still on its way (`HeldInput::click_under_way`);
  // `after_work` for a key that goes only once that many hot keys' works
  // have run (`HeldInput::works_done_`).
  void hold(const GdkEvent* event, bool behind_click = false, std::uint64_t after_work = 0);
  // Whether the first held event is a key that waits for a hot key's work
  // yet to run: the view does not hold input for it.
  bool first_held_waits_for_work() const;
  // A hot key's work ran: the keys held for it go, behind what it asked
  // of the main loop.
  void work_ran();
  // Whether the key press that just came may have overtaken a click, and
  // where that click is (`HeldInput::click_under_way`).
  ClickUnderWay click_before(const GdkEventKey& event);
  // Sends the mark behind the keys given so far; false when the view
  // cannot take one (not on screen).
  bool send_mark();
  void wait_for(Wait what);
  // The key press just held waits for the click `held_input_` says may be
  // on its way; `with_another_program` while one holds the pointer.
  void wait_for_click(bool with_another_program, guint32 key_time);
  // The events the display server sent before now are handled first.
  void let_click_in();
  // The wait is over: the held events go at the main loop's next turn.
  void stop_waiting();
  // The held events to the view in their order, until one that must wait:
  // a click behind keys on their way, the keys behind a button let go.
  void release();
  void pass(GdkEvent* event);
  // Ahead of a key press for the engine: when the view was put away while
  // a key press it was given may have been on its way back, the shell's
  // own key press that takes up that lost pass.
  void take_up_a_lost_hand_back();
  // Ends the wait for keys when `mark` is the mark sent last: the answer
  // to one whose wait ran out says nothing of the keys given after it.
  void mark_came_back(guint mark);
  // Tells `held_input_` whether this view holds input now.
  void say_whether_holding();
  // Holds input until the page has every key given to the view so far,
  // when it does not and the view is the one the keys went to last: a
  // global hot key's work waits for those keys.
  void catch_up();
  // Whether the display server has the keyboard's focus in this view's
  // window. A round trip.
  bool window_has_the_keyboard() const;
  static gboolean on_mark_due(gpointer data);

  WebKitWebView* view_;
  std::shared_ptr<HeldInput> held_input_;
  WebKitUserContentManager* content_;
  std::deque<GdkEvent*> held_;
  // The held key events that came while a click was on its way (from the
  // first key press that did on): that click goes before them even when
  // made in the same millisecond.
  std::set<const GdkEvent*> behind_click_;
  // The held key events made after a global hot key whose work had not run
  // yet, each with the count of works that must have run before it goes.
  std::map<const GdkEvent*, std::uint64_t> after_work_;
  // Whether the page in the view said it has the shell's script.
  bool page_ready_ = false;
  // Keys given to the view and keys the page said it had, since the page
  // loaded or the last mark came back (which says it had them all). A key
  // the page never hears of (one the input method keeps) leaves the count
  // short, so the next click sends a mark, whose answer squares it.
  std::uint64_t keys_given_ = 0;
  std::uint64_t keys_had_ = 0;
  Wait waiting_ = Wait::nothing;
  // The count of marks sent: the last one's answer ends a wait for keys.
  unsigned marks_sent_ = 0;
  FreeTurns answer_wait_;
  guint release_due_ = 0;
  guint mark_due_ = 0;
  // While a key waits for a click: asking whether the pointer is free, and
  // the turn after the events sent meanwhile.
  guint ask_click_ = 0;
  gint64 click_asked_since_ = 0;
  guint32 click_key_time_ = 0;
  guint click_in_ = 0;
  // Set while the shell itself hands an event to the view.
  bool passing_ = false;
  // Whether the view was given a key press since it was last put away,
  // and whether one given before may have come back while it was away.
  bool pressed_since_put_away_ = false;
  bool hand_back_may_be_lost_ = false;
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
  // `kLongestWaitMs` of the main loop's free time at the latest; work goes
  // in the order given.
  void after_held(std::function<void()> work);
  // Holds input while the page of the view the last keys went to has not
  // had them all (until a mark sent behind them comes back), for a hot key
  // pressed as those keys were still on their way.
  void while_keys_on_their_way();
  // Holds input while another program holds the pointer (a click may still
  // be on its way to the program), asked every few milliseconds for
  // `InputOrder::kClickWaitMs` at most; `time` is the server's time of the
  // key that asks.
  void while_click_under_way(guint32 time);

  // Whether a click may still come to the program before a key made at the
  // server's `time`. A round trip to the server.
  ClickUnderWay click_under_way(guint32 time);
  // Whether another program still holds the pointer.
  bool pointer_taken_elsewhere(guint32 time) const;
  // A click waited for did not come: the pointer is another program's for
  // longer than a click's moment (a drag there, its open menu), and keys
  // no longer wait for it until it is free.
  void pointer_kept_elsewhere() { pointer_kept_elsewhere_ = true; }

 private:
  friend class InputOrder;
  void holds(const InputOrder* view, bool holding);
  // The waiting work goes at the main loop's next turn, from there never
  // inside the handling of an event.
  void schedule();
  void run_waiting(bool held_or_not);
  static gboolean on_due(gpointer data);
  static void on_too_long(gpointer data);
  static gboolean on_ask_click(gpointer data);
  bool held() const { return !holding_.empty() || ask_click_ != 0; }
  // The count of works a key made now goes after: 0 when none waits.
  std::uint64_t works_before_a_key() const { return works_done_ < works_asked_ ? works_asked_ : 0; }

  // Every view's, the one last given a key, and those that hold input now.
  std::set<InputOrder*> views_;
  const InputOrder* last_keyed_ = nullptr;
  std::set<const InputOrder*> holding_;
  bool pointer_kept_elsewhere_ = false;
  // The X input extension's major opcode, which its events carry.
  int input_extension_ = -1;
  bool input_extension_known_ = false;
  guint32 click_key_time_ = 0;
  guint ask_click_ = 0;
  gint64 click_asked_since_ = 0;
  std::deque<std::function<void()>> waiting_;
  // Works asked for and works run, since the start.
  std::uint64_t works_asked_ = 0;
  std::uint64_t works_done_ = 0;
  guint due_ = 0;
  FreeTurns too_long_;
};

}  // namespace shell::gtk
