#pragma once

// The application hot keys a new installation starts with, and the move of
// a stored record from the older defaults to them.
//
// The older defaults took Control and Shift with a letter (written "⌘+⇧+C",
// the command key being Control on this desktop): the keys every terminal
// copies and pastes with and every editor finds with, so that while the
// program ran those stopped working elsewhere. The defaults are Control and
// Alt with the same letters, which no terminal or editor binds.

#include <array>
#include <string>
#include <string_view>

namespace tvl_models {

struct Config;

struct HotkeyDefault {
  std::string Config::*field;
  // The text a stored record holds when the user never changed the key.
  std::string_view older;
  std::string_view current;
};

// The eight hot keys whose defaults moved, in the order of the record.
const std::array<HotkeyDefault, 8>& moved_hotkey_defaults();

// Gives every hot key of `config` that still holds its older default the
// current one; true when any changed. A key the user set holds something
// else and is kept: no page of this desktop writes the command-key symbol
// (the settings page writes Control as "⌃"), so that symbol's text can only
// be the default the record was first stored with. An empty key (none, or
// a record that never had the key) stays empty.
bool migrate_hotkey_defaults(Config& config);

}  // namespace tvl_models
