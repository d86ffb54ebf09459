#pragma once

// What the settings commands ask of the running application beyond the
// settings record: the tray menu, the search window, the keyboard start,
// the last expansion, the hot keys that did not register, and the login
// item that `set_autostart` moves before it stores the switch. The parts
// that follow a stored setting (the hot keys, the expansion engine's
// copies, the login item, the voice session, the local servers, …) are
// services, reloaded after every write (tavrel_lib/commands/
// settings_services.h, tavrel_lib/service/service.h).
//
// One object serves the whole process and is called from the thread that
// runs a command (the settings commands are synchronous: a runtime worker
// for a page's call under GTK, the caller's thread otherwise, never the
// main loop); an implementation guards its own state.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"

namespace shell {
class App;
}

namespace tavrel_lib::commands {

// The named registrations of the application's global hot keys. Registering
// under a name first removes the shortcut the name held.
enum class HotkeySlot {
  Main,
  App,
  Search,
  CreateFromClipboard,
  CreateSnippet,
  EditLastExpanded,
  ReexpandLast,
  Clipboard,
  Capture,
  StopGifRecording,
  TrayFullscreen,
  TrayDelayedScreenshot,
  TrayWindow,
  TrayScroll,
  TrayGif,
  VoiceAi,
};

// The slot's name as its error texts and log lines spell it ("tray_gif").
std::string_view hotkey_slot_name(HotkeySlot slot);

// Why a hot key was not registered: its text is no shortcut, or the system
// refused the shortcut. `reason` is the underlying error's own text.
struct HotkeyFailure {
  enum class Kind { InvalidFormat, Refused };
  Kind kind;
  std::string reason;
};

// The text a page is answered with: "Invalid hotkey format: {reason}" and
// "Failed to register hotkey: {reason}", or for the screenshot, recording
// and tray slots the forms naming the slot ("Invalid tray_gif hotkey: …").
std::string hotkey_failure_text(HotkeySlot slot, const HotkeyFailure& failure);

// The snippet expanded last, as the expansion engine remembers it.
struct LastExpanded {
  std::string snippet_key;
  std::string file_key;
  std::string abbr;
  std::string content;
};
// Written {"snippetKey","fileKey","abbr","content"}; the user's texts with
// U+FFFD for bytes that are not UTF-8.
void write_json(tvl_models::json::Writer& w, const LastExpanded& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const LastExpanded*);

// Whether the program starts when the user logs in.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // Whether it does; the error's text when that cannot be told.
  virtual std::expected<bool, std::string> login_item_enabled() = 0;
  virtual std::expected<void, std::string> set_login_item(bool enabled) = 0;
};

// The program's own login item: the desktop entry in the user's autostart
// folder, named after the application identity of `app` (read at each use:
// it is known only once the shell is configured), starting this program.
// `app` must outlive it.
std::shared_ptr<LoginItem> program_login_item(shell::App& app);

class SettingsEffects {
 public:
  virtual ~SettingsEffects() = default;

  // --- global hot keys ------------------------------------------------------
  // Why the slot's last registration (this run's start-up included) failed,
  // as `hotkey_failure_text` words it; none once one took or the slot was
  // emptied.
  virtual std::optional<std::string> last_hotkey_failure(HotkeySlot slot) = 0;

  // --- tray -------------------------------------------------------------------
  // Rebuilds the tray menu from the stored settings (labels in the stored
  // language, accelerators from the stored hot keys); the error's text.
  virtual std::expected<void, std::string> refresh_tray_menu() = 0;

  // --- windows -------------------------------------------------------------------
  // Gives an existing search window the width; nothing when none exists.
  virtual void apply_search_window_width(double width) = 0;

  // --- keyboard start ------------------------------------------------------------
  // Whether the program may observe keys, asked without prompting the user.
  virtual bool accessibility_trusted() = 0;
  virtual bool keyboard_listener_running() = 0;
  virtual void start_keyboard_listener() = 0;

  // --- expansion engine ------------------------------------------------------------
  // None until the first expansion since start.
  virtual std::optional<LastExpanded> last_expanded() = 0;

  // --- login item ------------------------------------------------------------------
  // The item `set_autostart` moves before it stores the switch.
  virtual LoginItem& login_item() = 0;
};

// The implementation the program uses. The tray menu is real: its refresh
// rebuilds the menu of `app`'s tray icon. The hot-key failures are those of
// the registry of `app`, and the last expansion is the one the engine `app`
// manages remembers. So is the keyboard start: the trust, the running state
// and the start are those of the listener of the expansion engine `app`
// manages (untrusted and not running before start-up made the engine). So
// are the search window of `app` and the login item (`program_login_item`).
// `app` must outlive the object.
std::shared_ptr<SettingsEffects> make_stand_in_settings_effects(shell::App& app);

}  // namespace tavrel_lib::commands
