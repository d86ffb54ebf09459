#include "page_bytes.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <mutex>

namespace shell::gtk {

void name_page_extensions() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&name_page_extensions), &info) == 0 || info.dli_fname == nullptr) return;
    const auto folder = std::filesystem::path(info.dli_fname).parent_path() / kPageExtensionsFolder;
    webkit_web_context_set_web_extensions_directory(webkit_web_context_get_default(), folder.c_str());
  });
}

void send_page_bytes(WebKitWebView* view, const std::string& id, GBytes* bytes, std::function<void(bool)> done) {
  GVariant* parameters =
      g_variant_new("(s@ay)", id.c_str(), g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
  auto* waiting = new std::function<void(bool)>(std::move(done));
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new("tavrel-bytes", parameters), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> then(static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        const bool taken = reply != nullptr && g_strcmp0(webkit_user_message_get_name(reply), "taken") == 0;
        if (reply != nullptr) g_object_unref(reply);
        if (error != nullptr) g_error_free(error);
        (*then)(taken);
      },
      waiting);
}

}  // namespace shell::gtk
