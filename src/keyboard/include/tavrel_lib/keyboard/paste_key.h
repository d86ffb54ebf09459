#pragma once

// The key a paste goes out with, chosen for the application in front.
// Linux has no one paste shortcut: most applications paste the CLIPBOARD
// with Control+V, terminals (where Control+V is a character of its own,
// the byte 0x16) with Control+Shift+V, and xterm and its kin paste only
// the PRIMARY selection, with Shift+Insert. An application the user chose
// a key for in the settings ("pasteKeys") pastes with that one, or has
// the text typed key by key when it takes no paste at all.
//
// The application is told by what the window manager says of the window
// in front: its WM_CLASS, its process name and its executable, as the
// allow and block lists of snippets tell it (`focus::app_matches_pattern`).

#include <optional>
#include <span>
#include <string_view>

#include "tvl_models/app_paste_key.h"

namespace desktop {
struct Application;
}

namespace tavrel_lib::keyboard {

// In the order of `tvl_models::kPasteWithValues`.
enum class PasteKey {
  ControlV,       // the CLIPBOARD
  ControlShiftV,  // the CLIPBOARD, in a terminal
  ShiftInsert,    // PRIMARY, which the paste sets to the CLIPBOARD's content too
  TypeKeys,       // no paste: the text typed key by key
};

// The settings' name of `key` (`tvl_models::kPasteWithValues`), and back;
// nothing for a name this build does not know.
std::string_view paste_with_name(PasteKey key);
std::optional<PasteKey> paste_key_named(std::string_view name);

// The key for `app` when the user chose none: Shift+Insert for xterm's
// kin, Control+Shift+V for other terminals, else Control+V.
PasteKey default_paste_key(const desktop::Application& app);
// The same for an application known by a name only (a settings entry).
PasteKey default_paste_key(std::string_view app_name);

// The key the user chose for `app`: the first of `chosen` whose
// application it is and whose key this build knows; nothing when none.
std::optional<PasteKey> chosen_paste_key(const desktop::Application& app,
                                         std::span<const tvl_models::AppPasteKey> chosen);
// The key for `app`: the one chosen for it, else its default.
PasteKey paste_key_for(const desktop::Application& app, std::span<const tvl_models::AppPasteKey> chosen);

}  // namespace tavrel_lib::keyboard
