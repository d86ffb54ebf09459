#pragma once

// One web view of a window and what the window keeps of it.

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>

#include "held_answers.h"
#include "input_order.h"
#include "shell/window.h"

namespace shell::gtk {

class WebWindow;

// One web view of a window: its label, its side of the bridge (a token of
// its own, so one page cannot post as another) and the address it shows.
struct PageView {
  WebWindow* owner = nullptr;
  std::string label;
  std::string token = random_token();
  WebKitWebView* view = nullptr;
  mutable std::mutex url_mutex;
  std::string url;  // under url_mutex
  // Web views laid over the window only; main thread.
  WindowGeometry bounds;
  bool visible = true;
  // Large answers waiting for this view's page to fetch them.
  std::shared_ptr<HeldAnswers> answers = std::make_shared<HeldAnswers>();
  // Keys and clicks to the page in the order they were made; main thread.
  std::unique_ptr<InputOrder> input_order;
};

// Leaves the view's signals and the input it holds; main thread.
void disconnect(PageView& page);
// The page's own reference to its web view, held from its making (before
// any container held the view) to the window's end.
void release(PageView& page);
// Every change of the page's address: a navigation asked for, a link
// followed, a redirect.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data);

}  // namespace shell::gtk
