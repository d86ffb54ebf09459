#pragma once

// Hot keys are stored as text: modifier symbols (⌘ ⌃ ⌥ ⇧, or their names)
// and a key, joined by "+", such as "⌘+⇧+A". The global-shortcut facility
// reads another notation, key names joined by "+" ("Command+Shift+A"). These
// pure functions turn the first into the second, token by token; they hold
// no state and are safe from any thread.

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
