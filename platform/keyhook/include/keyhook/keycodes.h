#pragma once

// The key set against the key names of the X keyboard extension. XKB names
// a key by its position ("AC01" is the key right of Caps Lock, whatever
// letter the layout puts there), so these names map the key set onto the
// United States positions of any keyboard; the X back end turns key codes
// into names through the display's keyboard description.

#include <optional>
#include <string_view>

#include "keyhook/key.h"

namespace keyhook::keycodes::xkb {

// The key at the XKB key name `name` (up to four characters, "AC01",
// "LFSH"); nothing for names the key set does not cover.
std::optional<Key> key_from_name(std::string_view name);

// The XKB key name of `key`; nothing for `Unknown`, `RawKey` and the keys
// that have no position on an X keyboard: Function, Lang5, Cancel, Clear,
// Kana, Hangul, Junja, Final, Hanja, Hanji, Print, Select, Execute and
// Separator.
std::optional<std::string_view> name_from_key(HookKey key);

}  // namespace keyhook::keycodes::xkb
