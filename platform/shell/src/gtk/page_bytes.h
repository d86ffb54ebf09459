#pragma once

// Byte answers handed to the page that asked in one message, through the
// page processes' extension (page_bytes_extension.c), instead of a fetch
// from the application's scheme. Main thread only.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace shell::gtk {

// The extension's folder, beside the GTK module.
inline constexpr char kPageExtensionsFolder[] = "tavrel-page-extensions";

// Names the extension's folder to the web engine, once a process; it must
// come before the first page's process starts.
void name_page_extensions();

// Sends `bytes` to the page `view` shows, for its bridge to keep under
// `id`; `done(true)` once the page holds them, `done(false)` when it could
// not take them (no extension in its process, no bridge, a page gone).
void send_page_bytes(WebKitWebView* view, const std::string& id, GBytes* bytes, std::function<void(bool)> done);

}  // namespace shell::gtk
