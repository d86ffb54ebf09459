#pragma once

// Reading the text the user has selected in the foreground application.
// On X11 that is the PRIMARY selection, which every toolkit sets when text
// is selected; when no program holds it, the foreground application is
// asked to copy (Control+C), with the user's clipboard saved before and
// written back after. Blocks its thread: call it off the main loop.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "pasteboard/pasteboard.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "tavrel_lib/keyboard/input.h"

namespace tavrel_lib::selection {

struct SelectionSources {
  // The PRIMARY selection; null: none.
  pasteboard::Pasteboard* primary = nullptr;
  // The copy fallback; without both it is not tried.
  keyboard::input::Input* input = nullptr;
  keyboard::clipboard::Clipboard* clipboard = nullptr;
  // The foreground application; the fallback is not tried in a terminal.
  std::function<std::optional<desktop::Application>()> foreground;
};

// How long the copy fallback waits for the application to answer.
inline constexpr std::chrono::milliseconds kCopyWait{220};

// The selected text; nothing when none is selected (an empty text is none).
std::optional<std::string> read_foreground_selection(const SelectionSources& sources);

// Whether `app` is a terminal emulator, where Control+C interrupts the
// running program instead of copying.
bool is_terminal(const desktop::Application& app);

}  // namespace tavrel_lib::selection
