#include "tavrel_lib/focus/terminals.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "desktop/desktop.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::focus {
namespace {

using orvane_utils::text::ascii_lower;

// Whole names (lower case) of xterm's kin: a part of a name would take
// "xterm" in "lxterminal", which pastes as the others do.
constexpr std::array<std::string_view, 11> kPrimaryPasters = {
    "xterm", "uxterm", "lxterm", "koi8rxterm", "rxvt", "urxvt", "rxvt-unicode", "urxvt-256color",
    "aterm", "eterm", "mrxvt"};

// Parts of names (lower case) that make a terminal.
constexpr std::array<std::string_view, 12> kTerminals = {
    "term", "konsole", "kitty", "alacritty", "tilix", "urxvt", "rxvt", "foot", "guake", "yakuake", "sakura",
    "st-256color"};

TerminalKind kind_of_lowered(std::string_view name) {
  if (name.empty()) return TerminalKind::NotATerminal;
  if (std::ranges::find(kPrimaryPasters, name) != kPrimaryPasters.end()) return TerminalKind::PastesPrimary;
  for (const auto terminal : kTerminals) {
    if (name.find(terminal) != std::string_view::npos) return TerminalKind::PastesClipboard;
  }
  return TerminalKind::NotATerminal;
}

}  // namespace

TerminalKind terminal_kind(std::string_view name) { return kind_of_lowered(ascii_lower(name)); }

TerminalKind terminal_kind(const desktop::Application& app) {
  const std::string exec = app.path.empty() ? std::string() : std::filesystem::path(app.path).filename().string();
  // The first name that names a terminal decides, the window class first:
  // a terminal started through a wrapper keeps its class.
  for (const auto& name : {app.id, app.name, exec}) {
    if (const TerminalKind kind = terminal_kind(name); kind != TerminalKind::NotATerminal) return kind;
  }
  return TerminalKind::NotATerminal;
}

}  // namespace tavrel_lib::focus
