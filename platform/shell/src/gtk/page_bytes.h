#pragma once

// Byte answers handed to the page that asked in one message, through the
// page processes' extension (page_bytes_extension.c), instead of a fetch
// from the application's scheme. Main thread only.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace shell::gtk {

// The extension's folder, beside the GTK module.
inline constexpr char kPageExtensionsFolder[] = "tavrel-page-extensions";

// Names the extension's folder to the web engine, once a process; it must
// come before the first page's process starts.
void name_page_extensions();

// A sealed file in memory holding a byte answer, which the page's process
// maps: carried in the message itself, a monitor's pixels took 35 to 47 ms
// to cross, more than all the rest of the answer. Closed with the object.
class PageBytesFile {
 public:
  // The file of `bytes`; none (`fd() < 0`) when it cannot be made. Any
  // thread: made where the command ran, off the main loop.
  explicit PageBytesFile(std::string_view bytes);
  ~PageBytesFile();
  PageBytesFile(const PageBytesFile&) = delete;
  PageBytesFile& operator=(const PageBytesFile&) = delete;

  int fd() const { return fd_; }
  std::size_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
};

// Sends the bytes of `file` to the page `view` shows, for its bridge to
// keep under `id`; `done(true)` once the page holds them, `done(false)`
// when it could not take them (no extension in its process, no bridge, a
// page gone, no file).
void send_page_bytes(WebKitWebView* view, const std::string& id, const PageBytesFile& file,
                     std::function<void(bool)> done);

}  // namespace shell::gtk
