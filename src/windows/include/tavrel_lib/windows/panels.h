#pragma once

// The floating panels: the fill-in, clipboard-history and search windows,
// which float over the application the user works in. Each is marked as a
// panel once, right after it is built; showing a panel raises it over
// other windows and gives it the keyboard, so its page can be typed in
// (on this desktop a window that never takes the focus cannot be), and
// answering or closing it hands the focus back.
//
// The window style of each panel (style mask, collection behaviour, level)
// is kept as the numbers a desktop with such panels would be sent, in a
// registry the application owns; on this desktop they change nothing but
// the level, which keeps a panel above other windows. Safe from any thread;
// the window work runs on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace tavrel_lib::windows::panels {

// Style masks: non-activating (128), resizable (8), miniaturizable (4),
// closable (2), titled (1).
inline constexpr std::uint64_t kSearchStyleMask = 128;
inline constexpr std::uint64_t kFillinStyleMask = 136;
inline constexpr std::uint64_t kClipboardStyleMask = 143;
// Comes to the active workspace, stays put, may show over full-screen
// windows.
inline constexpr std::uint64_t kPanelCollectionBehavior = 274;
inline constexpr int kNormalLevel = 0;
inline constexpr int kFloatingLevel = 3;
inline constexpr int kFrontLevel = 4;

// One converted window as the registry keeps it.
struct Panel {
  std::string label;
  std::uint64_t style_mask = 0;
  std::uint64_t collection_behavior = 0;
  bool hides_on_deactivate = true;
  bool floating = false;
  int level = kNormalLevel;
  int shown = 0;     // times shown and given the keyboard
  int resigned = 0;  // times it gave the keyboard up
};

// The registered panel `label`, or none when that window was never
// converted (or its conversion failed).
std::optional<Panel> find_panel(shell::App& app, std::string_view label);

// The three conversions, each for its own window; main thread. A missing
// window is logged as a failed conversion and leaves no entry.
void convert_fillin_window_to_panel(shell::App& app);
void convert_clipboard_window_to_panel(shell::App& app);
void convert_search_window_to_panel(shell::App& app);

// Shows panel `label` over other windows and gives it the keyboard; false
// when no panel is registered under it. Main thread.
bool show_and_make_key(shell::App& app, std::string_view label);
// Panel `label` gives up the keyboard; false when none is registered.
bool resign_key(shell::App& app, std::string_view label);

// Shows the clipboard panel at level 4, then back at level 0 unless
// `always_on_top`; without a panel, a warning and the plain window's show
// and focus. Main thread.
void bring_clipboard_panel_to_front(shell::App& app, bool always_on_top);

// Window effects this desktop has no use for, kept so their callers read
// the same on every desktop: each only logs.
void apply_vibrancy(std::string_view label, std::string_view material, double corner_radius);
void set_activation_policy_accessory();

}  // namespace tavrel_lib::windows::panels
