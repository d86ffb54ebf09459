#pragma once

// The services that follow the settings of the program's own running parts:
// the global hot keys, the expansion engine's copies of its settings (the
// trigger list, inline search, suggestions) and the login item. Each is a
// `service::Service` in the program's list, so a save of the whole record
// and a settings command that stores one field reach them the same way:
// the record is stored, then the list is reloaded with the record it
// replaced and the one stored now, and each service reacts to the fields it
// owns that changed.
//
// Each service drives its part through a small interface, so that a test
// can stand in for the desktop; without one a service drives the program's
// own parts, those of the application it is started with.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_lib/commands/settings_effects.h"
#include "tavrel_lib/service/service.h"

namespace shell {
class App;
}

namespace tavrel_lib::commands {

// The desktop's global hot keys and the tray menu that shows some of them.
class HotkeyPorts {
 public:
  virtual ~HotkeyPorts() = default;
  // Normalises `text`, removes the slot's shortcut, and for a text that is
  // not empty after normalisation parses it, registers it with the slot's
  // action and remembers it under the slot. An empty text only removes.
  virtual std::expected<void, HotkeyFailure> register_hotkey(HotkeySlot slot, std::string_view text) = 0;
  // The voice slot: registered only while voice input is on and the text is
  // not empty; otherwise only removed.
  virtual std::expected<void, HotkeyFailure> register_voice_ai_hotkey(std::string_view text,
                                                                      bool voice_input_enabled) = 0;
  // Why the slot's last registration failed; none once one took.
  virtual std::optional<std::string> last_hotkey_failure(HotkeySlot slot) = 0;
  // Rebuilds the tray menu from the stored settings; the error's text.
  virtual std::expected<void, std::string> refresh_tray_menu() = 0;
};

// The keyboard listener's and the suggestion engine's own copies of their
// settings. Nothing happens before start-up made the engine (start-up
// applies the stored settings itself).
class ExpansionPorts {
 public:
  virtual ~ExpansionPorts() = default;
  // Turning inline search off also ends an inline search in progress.
  virtual void set_inline_search_enabled(bool enabled) = 0;
  virtual void set_inline_search_prefix(std::string_view prefix) = 0;
  virtual void set_inline_search_position(std::string_view position) = 0;
  virtual void set_inline_search_caret_bounds(double max_width, double max_height) = 0;
  virtual void set_suggestions_enabled(bool enabled) = 0;
  virtual void clear_pending_suggestions() = 0;
};

// "hotkeys": owns the fifteen hot-key fields of the record and the voice
// hot key (`voiceAiHotkey`, registered only while `voiceInputEnabled`).
// Start-up registers the stored keys; the service registers a key again
// when its field changed, or when its last registration failed (typing the
// same shortcut again retries it). A key whose changed field does not
// register answers its `hotkey_failure_text` (the record stays stored); a
// retry that fails again is logged and stays shown among the failures. A
// failing voice hot key is only logged. When a key the tray shows was
// registered, the tray menu is rebuilt and its failure answered.
std::shared_ptr<service::Service> make_hotkey_service(std::shared_ptr<HotkeyPorts> ports = nullptr);

// "expansion": owns the trigger settings (`triggerKeys`,
// `enableNeedTriggerKey`: the store's trigger list is built again, and its
// failure answered), the inline-search settings (each told to the listener
// as stored) and `enableSuggestedSnippets` (switched off, the pending
// suggestions are dropped and "suggested-snippets:cleared" is sent to every
// window).
std::shared_ptr<service::Service> make_expansion_service(std::shared_ptr<ExpansionPorts> ports = nullptr);

// "login-item": owns `autostart`. A changed switch enables or disables the
// login item when it differs (set without comparing when it cannot be
// asked); the outcome is logged, never answered: the record is what the
// page asked to store. `set_autostart` moves the item before it stores the
// switch, so its reload finds nothing to do.
std::shared_ptr<service::Service> make_login_item_service(std::shared_ptr<LoginItem> item = nullptr);

// The program's own parts that these services drive, of `app`, which must
// outlive them.
std::shared_ptr<HotkeyPorts> program_hotkey_ports(shell::App& app);
std::shared_ptr<ExpansionPorts> program_expansion_ports(shell::App& app);

}  // namespace tavrel_lib::commands
