#pragma once

// The commands of the search window's page and of the pages that open it:
//
// - `toggle_search_window`: shows a hidden search window with the
//   clipboard's files, hides a shown one. The application in front is not
//   recorded here: the hot key that opened the window did that.
// - `show_search_window_ai_mode`: shows the window in its AI mode.
// - `open_ai_with_prompt` {text, autoSubmit?}: the AI mode with a prompt,
//   submitted unless `autoSubmit` is false; "empty prompt" for a text of
//   white space only, "prompt too long: <n> bytes (max 1048576)" above
//   1,048,576 bytes (then nothing is shown).
// - `hide_search_window`: hides the window; the focus stays.
// - `run_and_toggle_search_window` {fileKey}: hands the focus back (waiting
//   up to 1000 ms, off the main loop), hides the window and expands the file
//   into the application in front; the person's keys are held from the
//   Enter's press (or, without one, from the call) on and come after the
//   expansion. "File not found: <key>" or the
//   store's error text, and then nothing has changed.
// - `run_copy_only` {fileKey}: hides the window and copies the file's
//   expansion to the clipboard; the same errors.
// - `set_search_window_height` {heightPx}: the page's height, within
//   160..900. Never fails.
// - `search_enter_unused`: an Enter in the window expanded nothing; the
//   keys held from its press go back to the window now.
// - `search_field_ready` {opening}: the page's search field, emptied for
//   the opening of that number ("search-window-opened"'s "opening"), has
//   the keys: those typed on from the hot key may go there, if it is the
//   latest (`windows::search::search_field_ready`).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/windows/search_payload.h"

namespace shell {
class App;
}
namespace tavrel_lib::focus {
class WindowFocus;
}

namespace tavrel_lib::commands {

class Dispatcher;

// What the commands reach beyond the window; each may be missing (no
// expansion engine yet): no focus hand-back, no clipboard files, no keys
// held, and the two commands that expand answer "the expansion engine is
// not running".
struct SearchCommandPorts {
  focus::WindowFocus* focus = nullptr;
  std::function<void(keyboard::executor::ExecutorAction)> send_action;
  windows::search::ClipboardFiles clipboard_files;
  // The person's keys, held until the hold goes; null when they cannot be.
  std::function<std::shared_ptr<keyhook::KeyHold>()> hold_user_keys;
  // The keys held from the Enter that ran the command, when the keyboard
  // listener took them at its press (null: none), and that Enter's hold
  // given back unused.
  std::function<std::shared_ptr<keyhook::KeyHold>()> take_enter_hold;
  std::function<void()> enter_unused;
};
using SearchPortsFor = std::function<SearchCommandPorts(shell::App&)>;

// Binds the commands; without `ports_for`, over the expansion engine the
// calling application manages.
void bind_search_commands(Dispatcher& d, SearchPortsFor ports_for = {});

}  // namespace tavrel_lib::commands
