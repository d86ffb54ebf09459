#pragma once

// A hot key as the program writes it ("⌘+⇧+B", "Ctrl+Alt+B"), as the keys a
// person presses: the modifiers held, then the key. ⌘ and Ctrl are Control
// on this desktop, ⌥ and Alt are Alt, ⇧ is Shift, Super the logo key. Key
// symbols are Xlib's KeySym values; no X header is included here (see
// xtest_user.h).

#include <optional>
#include <string_view>
#include <vector>

namespace tvl_testing {

struct Chord {
  std::vector<unsigned long> held;
  unsigned long key = 0;
};

// The keys of `notation`; none when a part names no key this desktop has.
std::optional<Chord> chord_of(std::string_view notation);

}  // namespace tvl_testing
