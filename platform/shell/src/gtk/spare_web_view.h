#pragma once

// Web views of the GTK back end before a window holds them: how every one
// is made, and the one kept waiting for the next window.

typedef struct _WebKitWebView WebKitWebView;

namespace shell::gtk {

// A web view with the settings every page of the program runs under and an
// empty content manager of its own, to which the window adds its bridge.
// The caller owns the reference returned (it is not floating). Main thread.
WebKitWebView* new_web_view();

// A web view handed to a window, and whether its page's process runs
// already (a spare one) or starts with the window's first load.
struct TakenWebView {
  WebKitWebView* view = nullptr;
  bool running = false;
};

// One web view made before a window asks for it, whose page's process has
// started and waits on an empty page. Starting that process is most of
// what a window's first page waits for (some 200 ms of the 400 a panel
// took to show its list); a window that takes this view starts loading its
// page at once. The empty page leaves no entry in the view's history, so
// the window's page is the first one there. Main thread only.
class SpareWebView {
 public:
  SpareWebView() = default;
  ~SpareWebView();
  SpareWebView(const SpareWebView&) = delete;
  SpareWebView& operator=(const SpareWebView&) = delete;

  // Makes the view and starts its process, unless one is made already.
  void make();
  // The view, handed over with its reference, once its process has loaded
  // the empty page; null before (or when none was made), and then the
  // caller makes its own. The caller adds what its page needs to the
  // view's content manager and loads its page.
  WebKitWebView* take();
  // Whether a view is made and not taken (ready or still starting).
  bool held() const { return view_ != nullptr; }

 private:
  // The view, ready or not, with its reference; null when none is held.
  WebKitWebView* take_any();
  void drop();

  WebKitWebView* view_ = nullptr;
  bool ready_ = false;
};

}  // namespace shell::gtk
