#pragma once

// The view of a window whose process ran before the window took it draws
// nothing until its first page has loaded and drawn a frame (see
// `WebWindow::build`), or, should that page never finish, for a second, and
// once it has loaded, for a second more at most. Main thread only.

#include <webkit2/webkit2.h>

namespace shell::gtk {

class DrawHold {
 public:
  DrawHold();
  ~DrawHold();
  DrawHold(const DrawHold&) = delete;
  DrawHold& operator=(const DrawHold&) = delete;

  // Keeps `view` from drawing; the caller keeps the view alive while this
  // holds it.
  void hold(WebKitWebView* view);
  // The view's first page has loaded: it draws once the page has drawn a
  // frame of its own, or a second from now. Nothing when nothing is held.
  void release_after_a_frame();
  // Ends the hold's waits without drawing: a frame still awaited answers
  // into a window that is gone, and must not touch this hold.
  void stop();

 private:
  void release_within_a_second();
  void release();

  WebKitWebView* view_ = nullptr;
  gulong handler_ = 0;  // keeps the view from drawing
  guint timeout_ = 0;   // the second's end
  GCancellable* frame_wait_;
};

}  // namespace shell::gtk
