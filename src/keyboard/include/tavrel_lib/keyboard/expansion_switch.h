#pragma once

// Text expansion switched on or off ("enableShortcut"), the same way from
// every place that offers it: the tray, its hot key, the settings page and
// the commands. The stored setting changes, the engine's abbreviation
// buffer is emptied, and every view is told with one "config:changed"
// ({"scope": "general", "keys": ["enableShortcut"]}): the pages, the tray
// (whose menu is rebuilt on it) and the main window's status bar.
//
// Safe from any thread but the main loop's: the store is written there.

#include <expected>
#include <optional>
#include <string>

namespace shell {
class App;
}
namespace tvl_db {
class Settings;
}

namespace tavrel_lib::keyboard {

// Sets text expansion to `on`, or turns it the other way when `on` is
// empty. Returns the state now stored, or the store's error text (nothing
// is announced then). A switch to the state already stored changes nothing
// and announces nothing.
std::expected<bool, std::string> switch_text_expansion(shell::App& app, tvl_db::Settings& db,
                                                      std::optional<bool> on);

// The "config:changed" payload of the switch.
std::string expansion_switched_payload();

}  // namespace tavrel_lib::keyboard
