#pragma once

// Hot keys are stored as text: modifier symbols (⌘ ⌃ ⌥ ⇧, or their names)
// and a key, joined by "+", such as "⌘+⇧+A". The global-shortcut facility
// reads another notation, key names joined by "+" ("Command+Shift+A"), and a
// menu item a third ("CmdOrCtrl+Shift+A"), with other modifier names, fewer
// keys and case kept. These pure functions turn the first into the others,
// token by token; they hold no state and are safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace tavrel_lib::hotkey {

// The shortcut name of one token of a stored text: a modifier, caps lock, a
// named key, a punctuation character or a keypad key ("num_0", "num_add")
// matched in any case after trimming Unicode white space; any other token
// comes back upper-cased exactly as split, blanks included.
std::string shortcut_key_name(std::string_view token);

// A stored hot-key text as its shortcut text: every piece between "+" signs
// (empty pieces too) mapped by `shortcut_key_name`, joined by "+" in their
// order. Only the empty text gives the empty text. Never fails; whether the
// result is a shortcut the facility accepts is the facility's to say.
std::string parse_hotkey(std::string_view stored);

}  // namespace tavrel_lib::hotkey

namespace tavrel_lib::hotkey::menu {

// The menu-accelerator name of one token, trimmed of Unicode white space:
// the four modifiers (symbol or word, any case) as "CmdOrCtrl", "Ctrl",
// "Alt" and "Shift"; punctuation and the keypad's "num_" keys by name,
// matched exactly (so "NUM_ADD" stays as written); anything else trimmed but
// otherwise as written.
std::string accelerator_key_name(std::string_view token);

// A stored hot-key text as the accelerator a menu item shows: every piece
// between "+" signs (empty pieces too) mapped by `accelerator_key_name`,
// joined by "+" in their order, and the conversion logged. None for the
// empty text.
std::optional<std::string> convert_hotkey_to_menu_accelerator(std::string_view stored);

}  // namespace tavrel_lib::hotkey::menu
