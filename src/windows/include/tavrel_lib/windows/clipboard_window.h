#pragma once

// The clipboard-history window: the panel in which the user picks an
// earlier copy to paste into the application they work in. It is built
// hidden on first use, made a panel, and from then on only shown and
// hidden: a close request hides it, so its page keeps its state.
//
// Safe from any thread; the window work runs on the main thread.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace shell {
class App;
}

namespace tavrel_lib::focus {
class WindowFocus;
}

namespace tavrel_lib::windows::clipboard {

inline constexpr std::string_view kClipboardLabel = "clipboard";
inline constexpr int kClipboardWidth = 400;
inline constexpr int kClipboardHeight = 600;

// The window as it is built: "Clipboard History", 400 × 600 (at least
// 320 × 400), resizable, framed, hidden, centred on its display when first
// shown, above other windows when `always_on_top`.
shell::WindowConfig clipboard_window_config(bool always_on_top);

// The window labelled "clipboard", built (see above) and made a panel when
// there is none; its close request then hides it, and each time it gains
// the focus its page receives "window-focused". The error is
// "Failed to build clipboard window: " and the shell's text.
std::expected<std::shared_ptr<shell::Window>, std::string> ensure_clipboard_window(
    shell::App& app, bool always_on_top);

// Where the window goes for the `position` setting: exactly "center"
// centres its current size (400 × 600 when it cannot be read) on the display
// under the pointer, inside its work area; exactly "cursor" puts its
// top-left corner at the pointer; anything else leaves it where it is.
void place_clipboard_window(shell::App& app, const std::shared_ptr<shell::Window>& window,
                            std::string_view position);

// Brings the panel to the front with the keyboard, above other windows
// afterwards only when `always_on_top`, and tells its page with
// "window-focused" (null).
void bring_clipboard_window_forward(shell::App& app, bool always_on_top);

// Whether the panel is on screen.
bool clipboard_window_shown(shell::App& app);

// Puts the panel away (its page stays for the next show) and gives the
// keys back to the window the person opened it from, as recorded in
// `focus` (when there is one): Escape, a second press of its hot key.
void put_away_clipboard_window(shell::App& app, focus::WindowFocus* focus);

// What the hot key and the tray open: ensures the window, records the
// application in front (through `focus`, when there is one) so the paste
// can go back to it, places the window, brings the panel to the front with
// the keyboard (its page has a search field) and tells the page with
// "window-focused". A window that cannot be built is logged.
void show_clipboard_window(shell::App& app, focus::WindowFocus* focus, std::string_view position,
                           bool always_on_top);

}  // namespace tavrel_lib::windows::clipboard
