#pragma once

// The application hot keys: the fixed names of the registry's slots
// ("main", "search", "clipboard", ...), each registered from its stored
// text in the settings record together with the handler of its name, so
// that a press anywhere on the desktop runs its action (see
// `hotkey/actions.h`).
//
// A new shortcut is registered before the one its name held is dropped,
// one registration at a time: a shortcut the desktop refuses (or a text
// that names none) leaves the previous one working. The registrations run
// on the main thread, where the desktop's key grabs live; from another
// thread the call waits for it.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell {
class App;
}
namespace tvl_models {
struct Config;
}

namespace tavrel_lib::hotkey {

struct HotkeyError {
  // The text names no shortcut; the desktop refused the shortcut (or did
  // not answer in time).
  enum class Kind { InvalidFormat, Refused };
  Kind kind;
  // The underlying error's own text.
  std::string reason;
  // The whole message for the name: "Invalid hotkey format: …",
  // "Failed to register tray_gif hotkey: …", "Failed to register
  // capture_escape: …".
  std::string message;
};

// Registers the stored text `stored` under the application hot key `name`
// (one of the 17 but "capture_escape" and "voice_ai", which have their own
// calls below). A text that normalises to nothing only drops the name's
// shortcut. An unknown name is refused.
std::expected<void, HotkeyError> register_app_hotkey(shell::App& app, std::string_view name,
                                                     std::string_view stored);

// The voice AI key: registered only while voice input is on and the text
// is not empty; otherwise its shortcut is only dropped.
std::expected<void, HotkeyError> register_voice_ai_hotkey(shell::App& app, std::string_view stored,
                                                          bool voice_input_enabled);

// Escape for the capture overlay while it is on screen. After the desktop
// refused it once, later calls of this run succeed without trying (the
// overlay handles Escape itself then).
std::expected<void, HotkeyError> register_capture_escape(shell::App& app);
// Whether the desktop has refused Escape in this run.
bool capture_escape_failed(shell::App& app);

// Drops the shortcut held under `name` and empties its slot; a name that is
// not one of the 17, or holds nothing, is left alone.
void unregister_hotkey(shell::App& app, std::string_view name);

// Start-up: registers the hot keys of `config` in slot order (the empty
// texts passed over), then the voice AI key, logging each failure and going
// on.
void init_hotkeys(shell::App& app, const tvl_models::Config& config);

// The stored keys of `config` named in `names`, registered now: the keys
// of actions a subsystem offered after start-up, which were passed over
// then. Failures are logged as at start-up.
void register_offered_hotkeys(shell::App& app, const tvl_models::Config& config,
                              std::span<const std::string_view> names);

}  // namespace tavrel_lib::hotkey
