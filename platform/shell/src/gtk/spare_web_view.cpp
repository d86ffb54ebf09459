#include "spare_web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "orvane_utils/log.h"
#include "shell/web_engine.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kSpareViewTarget = "shell::gtk";

void destroy_view(WebKitWebView* view) {
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

}  // namespace

WebKitWebView* new_web_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr)));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A desktop with a GPU keeps the engine's own choice, compositing on the
  // GPU. Without one (a virtual machine, a remote or virtual display) that
  // compositing is GL emulated on the CPU, each frame then copied to this
  // process: a list's first paint took some 150 ms more and its scroll
  // frames about twice as long as painting on the CPU directly.
  static const bool gpu = has_gpu_device("/dev/dri");
  if (!gpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

SpareWebView::~SpareWebView() { drop(); }

void SpareWebView::make() {
  if (view_ != nullptr) return;
  view_ = new_web_view();
  ready_ = false;
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     static_cast<SpareWebView*>(data)->ready_ = true;
                     orvane_utils::log::info(kSpareViewTarget, "[Shell] a web view waits for the next window");
                   }), this);
  // A process that died waiting is no use to a window: the window makes
  // its own view then.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     orvane_utils::log::warn(kSpareViewTarget, "[Shell] the spare web view's process ended");
                     // The engine still holds the view as it reports: it
                     // goes once the report is over.
                     g_idle_add(+[](gpointer view) -> gboolean {
                       destroy_view(WEBKIT_WEB_VIEW(view));
                       return G_SOURCE_REMOVE;
                     }, static_cast<SpareWebView*>(data)->take_any());
                   }), this);
  // Loading an address would start the process too, but would leave the
  // address in the view's history, one step back from the window's page.
  webkit_web_view_load_html(view_, "", nullptr);
}

WebKitWebView* SpareWebView::take() { return ready_ ? take_any() : nullptr; }

WebKitWebView* SpareWebView::take_any() {
  WebKitWebView* taken = view_;
  if (taken != nullptr) g_signal_handlers_disconnect_by_data(taken, this);
  view_ = nullptr;
  ready_ = false;
  return taken;
}

void SpareWebView::drop() {
  if (WebKitWebView* view = take_any()) destroy_view(view);
}

}  // namespace shell::gtk
