#pragma once

// Reading the text the user has selected in the foreground application.
// On X11 that is the PRIMARY selection, which every toolkit sets when text
// is selected, taken only while a window of the foreground application
// owns it (a selection left behind in another program is not what the user
// means). Otherwise the foreground application is asked to copy
// (Control+C): never a terminal, where that interrupts, and never this
// program's own window. The user's clipboard is saved before and written
// back after, unless something else was copied meanwhile. Blocks its
// thread for the copy's wait: call it off the main loop. The front end's
// command and any tool that reads the selection share this one body.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "pasteboard/pasteboard.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "tavrel_lib/keyboard/input.h"

namespace tavrel_lib::keyboard {
class Engine;
}

namespace tavrel_lib::selection {

struct SelectionSources {
  // The PRIMARY selection; null: none.
  pasteboard::Pasteboard* primary = nullptr;
  // The copy fallback; without both it is not tried.
  keyboard::input::Input* input = nullptr;
  keyboard::clipboard::Clipboard* clipboard = nullptr;
  // The foreground application; without it neither PRIMARY nor the copy
  // is tried (the copy would go to an unknown window).
  std::function<std::optional<desktop::Application>()> foreground;
  // The application whose window owns PRIMARY; without it PRIMARY is not
  // taken.
  std::function<std::optional<desktop::Application>()> primary_owner;
};

// An engine's parts as the sources: its PRIMARY selection, input,
// clipboard and workspace. The engine must outlive every read through them.
SelectionSources engine_sources(keyboard::Engine& engine);

// How long the copy fallback waits for the application to answer.
inline constexpr std::chrono::milliseconds kCopyWait{220};

// The selected text, white space trimmed from both ends; nothing when none
// is selected (a blank text is none), and when the copy left the clipboard
// unchanged.
std::optional<std::string> read_foreground_selection(const SelectionSources& sources);

}  // namespace tavrel_lib::selection
