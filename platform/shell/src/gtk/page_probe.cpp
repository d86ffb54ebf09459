#include "page_probe.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>

#include "orvane_utils/log.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kProbeTarget = "shell::gtk";

// Whether `view` is the page named `label`: the page laid over a window by
// its own label, or the page that fills the window of that label.
bool view_is(WebKitWebView* view, const std::string& label) {
  const auto* page = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "tavrel-page-label"));
  if (page != nullptr && label == page) return true;
  const auto* window = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "tavrel-window-label"));
  return window != nullptr && label == window && g_object_get_data(G_OBJECT(view), "tavrel-fills-window") != nullptr;
}

WebKitWebView* find_view(GtkWidget* widget, const std::string& label) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return view_is(WEBKIT_WEB_VIEW(widget), label) ? WEBKIT_WEB_VIEW(widget) : nullptr;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* at = children; at != nullptr && found == nullptr; at = at->next) {
    found = find_view(GTK_WIDGET(at->data), label);
  }
  g_list_free(children);
  return found;
}

WebKitWebView* view_of(const std::string& label) {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* at = windows; at != nullptr && found == nullptr; at = at->next) {
    found = find_view(GTK_WIDGET(at->data), label);
  }
  g_list_free(windows);
  return found;
}

// Where `view` starts in its window's content: (0, 0) for the page that
// fills it, the laid-over page's place otherwise.
std::pair<int, int> offset_in_window(WebKitWebView* view) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* content = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  int x = 0;
  int y = 0;
  if (content == nullptr || !gtk_widget_translate_coordinates(GTK_WIDGET(view), content, 0, 0, &x, &y)) return {0, 0};
  return {x, y};
}

// One request in hand: its connection, kept until the answer is written.
struct Request {
  GSocketConnection* connection;
  GDataInputStream* input;
  ~Request() {
    g_object_unref(input);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
};

void answer(Request* request, const std::string& line) {
  const std::string text = line + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(request->connection));
  g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  delete request;
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    answer(request, std::string("error ") + (error != nullptr ? error->message : "no value"));
    g_clear_error(&error);
    return;
  }
  char* json = jsc_value_to_string(value);
  answer(request, std::string("ok ") + (json != nullptr ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  const std::string text = line != nullptr ? std::string(line, length) : std::string();
  g_free(line);
  const auto tab = text.find('\t');
  if (tab == std::string::npos) {
    answer(request, "error the request is not \"<window label>\\t<expression>\"");
    return;
  }
  WebKitWebView* view = view_of(text.substr(0, tab));
  if (view == nullptr) {
    answer(request, "error no window " + text.substr(0, tab));
    return;
  }
  // The value goes back as JSON, so that texts with line breaks stay on the
  // answer's one line; undefined becomes null.
  // `tvlViewOffset` tells the expression where its page sits in the
  // window, so that a place in a laid-over page can be clicked.
  const auto [x, y] = offset_in_window(view);
  const std::string script = "(() => { const tvlViewOffset = [" + std::to_string(x) + ", " + std::to_string(y) +
                             "]; const v = (" + text.substr(tab + 1) +
                             "); return JSON.stringify(v === undefined ? null : v); })()";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, &on_evaluated, request);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  auto* request = new Request{G_SOCKET_CONNECTION(g_object_ref(connection)),
                              g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)))};
  g_data_input_stream_read_line_async(request->input, G_PRIORITY_DEFAULT, nullptr, &on_line, request);
  return TRUE;
}

}  // namespace

void start_page_probe(const std::string& path) {
  ::unlink(path.c_str());
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GError* error = nullptr;
  const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!listening) {
    orvane_utils::log::error(kProbeTarget, "[Shell] page probe: cannot listen on {}: {}", path, error->message);
    g_error_free(error);
    g_object_unref(service);
    return;
  }
  g_signal_connect(service, "incoming", G_CALLBACK(&on_incoming), nullptr);
  g_socket_service_start(service);
  // The service stays for the life of the process: the tests read pages
  // until the program ends.
  orvane_utils::log::info(kProbeTarget, "[Shell] page probe listening on {}", path);
}

}  // namespace shell::gtk
