#pragma once

// The keyboard commands of the pages: typing and expanding text in the
// foreground application, the permission checks and settings panes,
// the snippet hot-key conflict check, the listener's state, reading the
// selection, inserting a text after handing the focus back, and the
// plug-in pages' clipboard write.
//
// Linux has no accessibility, automation or screen-recording permission and
// no settings panes for them: those commands answer from what the desktop
// offers (the input hook, the screens) and say so in the log.
//
// Everything that types, pastes or waits runs off the main loop (the
// runtime's blocking pool); the page waits for the one answer either way.
// Typing goes through the executor's queue with its bound (see
// `keyboard::input::kTypedCharsLimit`): `type_text` and `expand_text`
// refuse a text of more than `kTypedBytesLimit` bytes, and `expand_text` a
// deletion of more than `kTypedCharsLimit` characters, naming the bound.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_lib/hotkey/registry.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/keyboard/keyboard_error.h"

namespace shell {
class App;
}

namespace tavrel_lib::focus {
class WindowFocus;
}

namespace tavrel_lib::commands {

class Dispatcher;

// Texts above this many bytes are refused by `insert_text_to_foreground`.
inline constexpr std::size_t kMaxInsertBytes = 1'048'576;
// `plugin_write_clipboard` writes at most this many bytes.
inline constexpr std::size_t kPluginClipboardLimit = 1'000'000;

using hotkey::HotkeyConflict;
// null, or {"conflict_type","hotkey"}.
std::string to_json_text(const std::optional<HotkeyConflict>& conflict);

// The longest prefix of `text` with at most `limit` bytes that ends on a
// character boundary of its UTF-8 encoding.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit);

// What the commands act through: the engine's parts (see
// `engine_keyboard_ports`), or in-memory ones in tests. Every port is
// required.
struct KeyboardCommandPorts {
  // Types a text at the caret with detection paused (the executor); one
  // longer than the typing bound is pasted.
  std::function<std::expected<void, keyboard::KeyboardError>(std::string text)> type_text;
  // Deletes `abbr_len` characters, then pastes the clipboard or types
  // `replacement` as `type_text` does (the executor).
  std::function<std::expected<void, keyboard::KeyboardError>(std::size_t abbr_len, std::string replacement,
                                                             bool use_clipboard)>
      expand_text;
  std::function<bool()> accessibility_enabled;
  // Asks again and answers the trust of that moment.
  std::function<bool()> request_accessibility;
  std::function<bool()> screen_capture_permission;
  std::function<std::optional<HotkeyConflict>(const std::string& hotkey,
                                              const std::optional<std::string>& exclude_file_key)>
      find_hotkey_conflict;
  // Starts the listener, or lets a stopped one pass keys on again.
  std::function<void()> start_listener;
  // Holds the keys back until the next start.
  std::function<void()> stop_listener;
  std::function<bool()> listener_running;
  // The selected text; nothing when none.
  std::function<std::optional<std::string>()> read_selection;
  // Hides the window `hide_window` (when given and it exists) and brings
  // back the application that had the focus before the program's panel.
  std::function<void(shell::App& app, const std::optional<std::string>& hide_window)> restore_focus;
  std::function<keyboard::InsertOutcome(std::string_view text)> insert_text;
  // Puts plain text on the clipboard; failures are logged, never answered.
  std::function<void(std::string_view text)> write_clipboard;
};

// The parts of the expansion engine `app` manages, looked up at each call:
// until start-up made the engine, typing fails, the checks answer false,
// an insert falls back to the clipboard and the rest do nothing.
KeyboardCommandPorts engine_keyboard_ports(shell::App& app);

// Hands the focus back before an insert: hides `hide_window` and
// re-activates the application remembered in `focus` on the main thread,
// waits until that ran, then up to 800 ms for the application to come to
// the front, and 50 ms more when it did. Without a record (no engine yet)
// only the window is hidden. Call it off the main loop.
void restore_focus_for_insert(shell::App& app, focus::WindowFocus* focus,
                              const std::optional<std::string>& hide_window);

// "inserted", "copied", "secure-input".
std::string_view insert_outcome_text(keyboard::InsertOutcome outcome);

// Binds the commands over `ports`; throws std::invalid_argument when one is
// missing.
void bind_keyboard_commands(Dispatcher& dispatcher, KeyboardCommandPorts ports);
// The same over the engine of the dispatcher's application.
void bind_keyboard_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
