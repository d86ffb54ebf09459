#pragma once

// Keys and clicks reach a web view's page in the order they were made.
//
// The web engine sends a view's key events to its page one at a time: a
// key waits in the engine until the page has handled the one before. Its
// mouse events go by a queue of their own, which does not wait for the
// keys. A page busy with the keys of a word (a field redrawn at each
// letter) so takes a click made just after the last letter before that
// letter, and the letter lands in the field clicked.
//
// A click that comes while keys may still be on their way is therefore
// held, and a mark is sent behind those keys: a key press the page never
// sees, which a script of the shell's own (in a script world of its own,
// out of the page's reach) takes from the page and answers. The answer
// comes once every key before it was handled; the click goes to the page
// then, with whatever came after it (keys, the pointer's moves, the
// button let go) in the order it came. A mark not answered within
// `kMarkWaitMs` (a page that is not loaded, a key an input method kept)
// lets the held events go.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <deque>

namespace shell::gtk {

class InputOrder {
 public:
  static constexpr guint kMarkWaitMs = 2000;

  // Main thread; before the view loads its first page, so that the
  // shell's script is in every page the view shows.
  explicit InputOrder(WebKitWebView* view);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

 private:
  // What a key event is known by once it went to the engine: the engine
  // hands a key press the page did not take back to the toolkit, which
  // delivers it to the view again; that one is not the person's.
  struct KeySeen {
    GdkEventType type = GDK_NOTHING;
    guint32 time = 0;
    guint16 keycode = 0;
  };

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data);
  static void on_mark_answered(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data);
  static gboolean on_mark_unanswered(gpointer data);

  bool went_before(const GdkEventKey& event) const;
  void remember(const GdkEventKey& event);
  void hold(const GdkEvent* event);
  // Sends the mark behind the keys sent so far; false when the view cannot
  // take one (not on screen).
  bool send_mark();
  // The held events to the view in their order, until a click that again
  // follows keys not yet handled.
  void let_go();
  void pass(GdkEvent* event);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  std::deque<GdkEvent*> held_;
  // Whether a key went to the engine since the last mark was sent.
  bool keys_since_mark_ = false;
  bool awaiting_mark_ = false;
  guint mark_wait_ = 0;
  // Set while the shell itself hands an event to the view.
  bool passing_ = false;
  std::array<KeySeen, 32> sent_{};
  std::size_t next_sent_ = 0;
};

}  // namespace shell::gtk
