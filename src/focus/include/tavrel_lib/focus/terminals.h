#pragma once

// Which terminal emulator an application is, told by its window class, its
// process name and its executable's name: a terminal takes Control+C as an
// interrupt and Control+V as a character of its own, and pastes with keys
// of its own. The one list of terminals the program keeps; safe from any
// thread.

#include <string_view>

namespace desktop {
struct Application;
}

namespace tavrel_lib::focus {

enum class TerminalKind {
  NotATerminal,
  // xterm and its kin (rxvt, urxvt, aterm, Eterm): their own keys paste
  // only the PRIMARY selection (Shift+Insert, the middle button).
  PastesPrimary,
  // Every other terminal: GNOME Terminal, Konsole, Tilix, Alacritty,
  // kitty, foot, xfce4-terminal, Terminator, st, …, which paste the
  // CLIPBOARD with Control+Shift+V.
  PastesClipboard,
};

TerminalKind terminal_kind(const desktop::Application& app);
// The same for an application known only by a name (a window class, a
// process or an executable's name, as the settings keep it).
TerminalKind terminal_kind(std::string_view name);

inline bool is_terminal(const desktop::Application& app) { return terminal_kind(app) != TerminalKind::NotATerminal; }

}  // namespace tavrel_lib::focus
