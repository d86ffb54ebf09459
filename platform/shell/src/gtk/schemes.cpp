// Custom URL schemes: WebKit asks on the main thread; the host answers on
// the blocking pool, and the answer is handed back on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk_backend.h"

namespace shell::gtk {
namespace {

std::optional<std::string> query_of(std::string_view uri) {
  const auto q = uri.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  const auto end = uri.find('#', q);
  return std::string(uri.substr(q + 1, end == std::string_view::npos ? end : end - q - 1));
}

void finish(WebKitURISchemeRequest* request, const SchemeResponse& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* scheme_name = static_cast<const std::string*>(user_data);
  SchemeRequest req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path != nullptr && path[0] != '\0' ? path : "/";
  req.query = query_of(req.uri);
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    if (const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "tavrel-window-label"))) {
      req.window = label;
    }
  }
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                               [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  GtkBackend::blocking_for_live([held, scheme = *scheme_name, req] {
    SchemeResponse answer = GtkBackend::scheme_request(scheme, req);
    GtkBackend::post_to_live([held, answer = std::move(answer)] { finish(held.get(), answer); });
  });
}

}  // namespace

void register_scheme_handler(const std::string& scheme) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_request,
                                         new std::string(scheme),
                                         [](gpointer d) { delete static_cast<std::string*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages of these schemes are served by the program itself: they count as
  // secure, and they may load each other's files with CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::gtk
