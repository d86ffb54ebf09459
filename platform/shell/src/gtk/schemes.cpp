// Custom URL schemes: WebKit asks on the main thread; the host of the back
// end whose web view asked answers on the blocking pool, and the answer is
// handed back on that back end's main loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge_script.h"
#include "gtk_backend.h"
#include "held_answers.h"

namespace shell::gtk {
namespace {

std::optional<std::string> query_of(std::string_view uri) {
  const auto q = uri.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  const auto end = uri.find('#', q);
  return std::string(uri.substr(q + 1, end == std::string_view::npos ? end : end - q - 1));
}

void finish(WebKitURISchemeRequest* request, SchemeResponse answer) {
  // The body goes to the stream as it is: large answers are not copied.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer held) { delete static_cast<std::string*>(held); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool typed = false;
  for (const auto& [name, value] : answer.headers) {
    typed = typed || g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The headers set replace the response's own, the type among them: a
  // page's fetch would see none (and WebAssembly's streaming compile
  // refuses an answer without "application/wasm").
  if (!typed && !answer.mime_type.empty()) soup_message_headers_append(headers, "Content-Type", answer.mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A held answer of the requesting view's own page, once; another view's
// page, or a second fetch, finds nothing.
SchemeResponse held_answer(WebKitURISchemeRequest* request, std::string_view path) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* held = view != nullptr ? static_cast<std::shared_ptr<HeldAnswers>*>(
                                     g_object_get_data(G_OBJECT(view), kHeldAnswersKey))
                               : nullptr;
  std::optional<HeldAnswers::Answer> answer = held != nullptr ? (*held)->take(path) : std::nullopt;
  if (!answer) return SchemeResponse{.status = 404, .mime_type = "text/plain", .body = "no such answer"};
  SchemeResponse response{.status = 200,
                          .mime_type = answer->bytes ? "application/octet-stream" : "application/json",
                          .headers = {{"Cache-Control", "no-store"}},
                          .body = std::move(answer->text)};
  if (!answer->parts.empty()) response.headers.emplace_back(std::string(kAnswerPartsHeader), std::move(answer->parts));
  return response;
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* scheme_name = static_cast<const std::string*>(user_data);
  SchemeRequest req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path != nullptr && path[0] != '\0' ? path : "/";
  req.query = query_of(req.uri);
  if (*scheme_name == kAppScheme && req.path.starts_with(HeldAnswers::kPath)) {
    finish(request, held_answer(request, req.path));
    return;
  }
  if (*scheme_name == kAppScheme && req.path == kAnswerReaderPath) {
    finish(request, SchemeResponse{.status = 200, .mime_type = "text/javascript", .body = answer_reader_script()});
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto* link = view != nullptr ? static_cast<const std::shared_ptr<BackendLink>*>(
                                           g_object_get_data(G_OBJECT(view), kBackendLinkKey))
                                     : nullptr;
  // Only the windows' own views are served: without one there is no
  // application to ask, and no window whose grants would apply.
  if (link == nullptr) {
    finish(request, SchemeResponse{.status = 503, .mime_type = "text/plain"});
    return;
  }
  if (const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "tavrel-window-label"))) {
    req.window = label;
  }
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                               [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  (*link)->spawn_blocking([held, link = *link, scheme = *scheme_name, req] {
    SchemeResponse answer = link->scheme_request(scheme, req);
    link->post([held, answer = std::move(answer)]() mutable { finish(held.get(), std::move(answer)); });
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
