#pragma once

// The running program as the MCP tools see it (tvl_mcp/host.h): typing and
// pasting into the application in front through the expansion engine, the
// selection there, the clipboard, the library's change notices to the
// pages, the screen under the pointer as a PNG file in the program's own
// temporary folder, text recognition on the request's thread (the native
// source or the tesseract program; no PaddleOCR here), and the program's
// version. The screen in a program started without screens answers that
// it is not available yet. Secure keyboard entry has no
// counterpart on this desktop: it is never on.
//
// Safe from any thread, as the engine's parts it calls are; the engine
// and the application must outlive it.

#include <memory>

#include "tvl_mcp/host.h"

namespace shell {
class App;
}

namespace tavrel_lib::keyboard {
class Engine;
}

namespace tavrel_lib::mcp {

inline constexpr std::string_view kCaptureNotAvailable = "screen capture is not available yet";
inline constexpr std::string_view kCapturePermissionRefused =
    "Screen capture permission is not granted. On macOS: System Settings → Privacy & Security → Screen Recording → "
    "enable Tavrel, restart the app, then retry.";
// The most text `insert_text` takes, in bytes.
inline constexpr std::size_t kMaxInsertBytes = 1024 * 1024;

std::shared_ptr<tvl_mcp::hooks::McpHost> make_app_host(shell::App& app, std::shared_ptr<keyboard::Engine> engine);

}  // namespace tavrel_lib::mcp
