#include "draw_hold.h"

#include <gtk/gtk.h>

#include <string_view>

namespace shell::gtk {
namespace {

// How long the view of a window made on a running web view draws nothing
// at most, waiting for its first page to load and draw a frame.
constexpr guint kDrawHoldMs = 1000;
// The script world in which the shell waits for a page's frame, apart from
// the page's own scripts.
constexpr const char* kFrameWorld = "tavrel-shell";

}  // namespace

DrawHold::DrawHold() : frame_wait_(g_cancellable_new()) {}

DrawHold::~DrawHold() {
  stop();
  g_object_unref(frame_wait_);
}

void DrawHold::stop() {
  if (timeout_ != 0) g_source_remove(timeout_);
  timeout_ = 0;
  g_cancellable_cancel(frame_wait_);
}

void DrawHold::hold(WebKitWebView* view) {
  view_ = view;
  handler_ = g_signal_connect(view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                                return TRUE;  // the view's own drawing does not run
                              }), nullptr);
  release_within_a_second();
}

void DrawHold::release_within_a_second() {
  if (timeout_ != 0) g_source_remove(timeout_);
  timeout_ = g_timeout_add(kDrawHoldMs, +[](gpointer data) -> gboolean {
    auto* self = static_cast<DrawHold*>(data);
    self->timeout_ = 0;  // this source ends here
    self->release();
    return G_SOURCE_REMOVE;
  }, this);
}

// The loaded page's process is then often still busy running the page's
// script, and a view drawn before that process has taken the window's
// size waits for it with the main loop standing still (40 ms and more
// at a first opening, the page's answers and files held up meanwhile).
// The page is asked instead for one frame of its own: once it has drawn
// one, its process has taken the size, and the view draws without
// waiting. A page that draws no frame within a second is released then.
void DrawHold::release_after_a_frame() {
  if (handler_ == 0) return;
  release_within_a_second();
  static constexpr std::string_view kOneFrame =
      "await new Promise((done) => requestAnimationFrame(() => done()));";
  webkit_web_view_call_async_javascript_function(
      view_, kOneFrame.data(), static_cast<gssize>(kOneFrame.size()), nullptr, kFrameWorld, nullptr,
      frame_wait_,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                                 result, &error)) {
          g_object_unref(value);
        }
        const bool gone = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error != nullptr) g_error_free(error);
        // A page that could not run it is released as well: the wait is
        // over either way.
        if (!gone) static_cast<DrawHold*>(data)->release();
      },
      this);
}

void DrawHold::release() {
  if (timeout_ != 0) g_source_remove(timeout_);
  timeout_ = 0;
  if (handler_ == 0) return;
  g_signal_handler_disconnect(view_, handler_);
  handler_ = 0;
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

}  // namespace shell::gtk
