#include "page_view.h"

namespace shell::gtk {

void disconnect(PageView& page) {
  page.input_order.reset();
  if (page.view == nullptr) return;
  g_signal_handlers_disconnect_by_data(page.view, &page);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(page.view),
                                       &page);
}

void release(PageView& page) {
  if (page.view == nullptr) return;
  g_object_unref(page.view);
  page.view = nullptr;
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* page = static_cast<PageView*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  std::lock_guard lock(page->url_mutex);
  page->url = uri != nullptr ? uri : "";
}

}  // namespace shell::gtk
