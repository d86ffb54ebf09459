#pragma once

// The settings window: an ordinary window with a title bar, made on first
// use and then only shown and hidden (closing it hides it). It opens
// centred on the display of the main window, and Control+comma in any of
// the program's windows opens it.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace shell {
class App;
}

namespace tavrel_lib::windows::settings {

inline constexpr std::string_view kSettingsLabel = "settings";

// What the window is made with: page "#/settings", title "Settings", 850
// by 750, at least 600 by 550, resizable, decorated, hidden, centred.
shell::WindowConfig settings_window_config();

// Makes the window, or answers "Failed to build settings window: " and
// the shell's text.
std::expected<std::shared_ptr<shell::Window>, std::string> build_settings_window(shell::App& app);

// Makes the window unless it exists (once, however many callers race),
// then shows it and gives it the focus; a window that was not visible is
// first centred on the main window's display. Failures are logged. May
// wait for the main thread: not to be called from it while it waits.
void show_settings_window(shell::App& app);

// Centres `settings` on the display that holds the main window's centre;
// nothing when there is no main window or it is on no display.
void center_on_main_window_monitor(shell::App& app, shell::Window& settings);

// What a close request of the settings window does: hides it, and ends the
// program when the main window is hidden too and the program is not kept
// running in the tray.
void on_settings_window_close(shell::App& app);

// Whether a key press opens the settings window: comma with Control alone
// among Shift, Control, Alt and Super, not held down (Caps Lock does not
// matter).
bool is_settings_shortcut(const shell::PressedKey& key);

// From now on, the shortcut in any of the program's windows opens the
// settings window (on the runtime) and no page sees it. Main thread, once
// per application; elsewhere it logs an error and installs nothing.
void install_settings_shortcut_monitor(shell::App& app);

}  // namespace tavrel_lib::windows::settings
