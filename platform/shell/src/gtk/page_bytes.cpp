#include "page_bytes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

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

PageBytesFile::PageBytesFile(std::string_view bytes) : size_(bytes.size()) {
  const int fd = memfd_create("tavrel-page-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Sealed, the file cannot change under the page's process that maps it.
  const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  if (written != bytes.size() || fcntl(fd, F_ADD_SEALS, seals) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

PageBytesFile::~PageBytesFile() {
  if (fd_ >= 0) ::close(fd_);
}

void send_page_bytes(WebKitWebView* view, const std::string& id, const PageBytesFile& file,
                     std::function<void(bool)> done) {
  const int fd = file.fd() >= 0 ? fcntl(file.fd(), F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0) {
    done(false);
    return;
  }
  GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);  // takes the copy
  GVariant* parameters = g_variant_new("(sth)", id.c_str(), static_cast<guint64>(file.size()), 0);
  auto* waiting = new std::function<void(bool)>(std::move(done));
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new_with_fd_list("tavrel-bytes", parameters, files), nullptr,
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
  g_object_unref(files);
}

}  // namespace shell::gtk
