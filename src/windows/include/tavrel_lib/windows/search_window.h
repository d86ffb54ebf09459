#pragma once

// The search window: the launcher the user opens over any application to
// find a snippet and insert it there. It is made hidden once (on first use,
// or ahead of time at start-up) and afterwards only shown and hidden: shown
// on the display under the pointer with the query and files its page
// starts with, hidden by the toggle, by its page, by a chosen snippet, or
// 180 ms after it loses the focus (a loss within 250 ms of a show is the
// window manager settling the new window, and is ignored).
//
// Every operation is safe from any thread: window work is the shell's,
// carried out on the main thread. The window's record (its last height,
// the blur race, the clock) belongs to the application, behind its own
// lock, never held while the shell is called.

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_lib/windows/search_payload.h"

namespace shell {
class App;
enum class WindowEvent;
}  // namespace shell

namespace tavrel_lib::windows {
struct PanelClock;
}

namespace tavrel_lib::focus {
class WindowFocus;
}

namespace tavrel_lib::windows::search {

inline constexpr std::string_view kSearchLabel = "search";
// The search page: the web view that fills the window, by the name its
// events address.
inline constexpr std::string_view kSearchMainLabel = "search_main";
// The web view a plug-in's page is shown in, laid over the window below a
// band of the search page in plug-in mode, parked out of sight otherwise.
// Its pages call commands under this label, with a plug-in page's grants.
inline constexpr std::string_view kSearchPluginLabel = "search_plugin_content";

// Makes the window unless it exists: width from the settings
// (`searchWindowDefaultWidth`, 720 unset), the last requested height.
// Errors: "Failed to build search window: " and the shell's text.
std::expected<void, std::string> ensure_search_window(shell::App& app);

// Makes the window if needed; when hidden, places it on the display under
// the pointer and shows it with the keyboard; in every case then sends
// "search-window-opened" with `payload` and the opening's number
// ("opening", from 1 up) to every window, once the search page listens
// for it (at once when it does). Failures are logged and drop the payload.
void show_search_window_with_payload(shell::App& app, const SearchInitialPayload& payload);

// Hides a shown window, handing the focus back to the application `focus`
// recorded (its callers record it before); shows a hidden one with the
// clipboard's files and no query.
void toggle_search_window(shell::App& app, focus::WindowFocus* focus, const ClipboardFiles& clipboard_files);

// Shows the window (when hidden, placed for a height of 600) and tells its
// page to switch to its AI mode ("search:switch-mode" {"mode":"ai"}).
// Nothing is sent when the window cannot be made.
void show_search_window_ai_mode(shell::App& app);
// The AI mode, then "search:ai-prompt" {"autoSubmit":true,"text":`text`},
// sent even when the window could not be made (the page may live on).
void show_search_ai_prompt(shell::App& app, std::string_view text);
// "search:ai-prompt" with `text` and `auto_submit`, to every window.
void emit_ai_prompt(shell::App& app, std::string_view text, bool auto_submit);

// Hides the window when it exists; the focus is not handed back.
void hide_search_window(shell::App& app);
// Whether the window exists and is on screen.
bool search_window_shown(shell::App& app);

// The person's keys as the window opens. Each opening (each
// "search-window-opened") starts a wait for the page to say that its
// search field, emptied for that opening, has the keys: the person types
// on from the hot key, and a key that reached the page first was lost or
// joined the last search. The page says so with `search_field_ready`,
// naming the opening; a word on any but the latest (one the page answers
// late, a page's word from before it heard of the latest) changes nothing,
// as the field is emptied once more for the latest.
void search_field_ready(shell::App& app, std::uint64_t opening);
// Returns once the latest opening's search field has the keyboard (the
// page said so for that opening and the window has the focus), once the
// window is not on screen (at once when it was not), or after `limit`; an
// opening begun meanwhile is waited for in its turn. Blocks: never on the
// main thread.
void wait_for_search_field(shell::App& app, std::chrono::milliseconds limit);

// The height the page asks for, held to 160..900 and remembered for the
// next build; not asked again (within half a point) of a window that has
// it and was last asked for it, as a window reports a resize only once it
// is carried out; a window that grows past the work area's bottom (less
// 12) moves up. The width is the one last asked for. Nothing without a
// window.
void apply_search_window_height(shell::App& app, double height);
// The width, held to 560..1200, at the height last asked for (the current
// one before any). Not moved.
void apply_search_window_width(shell::App& app, double width);
// The last height asked for (160 before any).
double last_search_height(shell::App& app);

// Plug-in mode: whether `search_plugin_content` shows a plug-in's page over
// the window. Turning it on or off does not lay the web view out.
void set_search_plugin_mode(shell::App& app, bool on);
bool search_plugin_mode(shell::App& app);
// Lays `search_plugin_content` out for a window of `width` by `height`
// (`plugin_webview_target` in the current mode); a layout equal to the last
// one applied is not sent again. Nothing without the web view.
void apply_plugin_webview_geometry(shell::App& app, double width, double height);
// The same for the size last asked of the window (its current one before
// any); nothing without a window.
void sync_plugin_webview_geometry(shell::App& app);

// Sends `search_plugin_content` to the plug-in's page (asked for as
// `search_main`'s), turns plug-in mode on, lays the web view out, emits
// "search_plugin:enter" {"main","payload","snippetKey"} and gives the web
// view the keyboard. A failed navigation returns its text and changes
// nothing else.
std::expected<void, std::string> enter_search_plugin(shell::App& app, std::string_view snippet_key,
                                                     const std::optional<std::string>& main_file,
                                                     const std::optional<nlohmann::json>& payload);
// Places the window on the display under the pointer for `height` (the
// last height asked for when none) and raises it with the keyboard, as a
// show does. Nothing without a window.
void place_and_show_search_window(shell::App& app, std::optional<double> height);
// Blanks `search_plugin_content`, turns plug-in mode off, parks the web view
// and emits "search_plugin:exit" null. A failed blanking returns its text
// and changes nothing else.
std::expected<void, std::string> exit_search_plugin(shell::App& app);

// The window's events (attached when it is made): the focus gained
// cancels a pending hide and tells the page; a loss starts the delayed
// hide. Main thread.
void on_search_window_event(shell::App& app, shell::WindowEvent event);
// The clock of the blur race (`windows::app_panel_clock` until set).
void set_search_window_clock(shell::App& app, windows::PanelClock clock);

}  // namespace tavrel_lib::windows::search
