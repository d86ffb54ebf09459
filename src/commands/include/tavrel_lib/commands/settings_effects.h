#pragma once

// What the settings commands ask of the running application once a setting
// has changed: the global hot keys, the tray menu, the keyboard listener's
// and the suggestion engine's own copies of their settings, the search
// window, the keyboard start and the login item. The commands own the
// settings record; the parts behind this interface own everything else, and
// each is told only what it must know. The services (the voice session, the
// local servers, …) follow a save of the whole record by themselves
// (tavrel_lib/service/service.h).
//
// One object serves the whole process and is called from the thread that
// runs a command (the settings commands are synchronous: a runtime worker
// for a page's call under GTK, the caller's thread otherwise, never the
// main loop); an implementation guards its own state. The calls marked "under the settings
// lock" are made while the settings record is held between its read and its
// write, so that the part already has the new value should the write fail:
// they must not read or write the settings record, or they wait forever.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

class SettingsEffects {
 public:
  virtual ~SettingsEffects() = default;

  // --- global hot keys ------------------------------------------------------
  // Normalises `text`, removes the slot's shortcut, and for a text that is
  // not empty after normalisation parses it, registers it with the slot's
  // action and remembers it under the slot. An empty text only removes.
  virtual std::expected<void, HotkeyFailure> register_hotkey(HotkeySlot slot, std::string_view text) = 0;
  // The voice slot: registered only while voice input is on and the text is
  // not empty; otherwise only removed.
  virtual std::expected<void, HotkeyFailure> register_voice_ai_hotkey(std::string_view text,
                                                                      bool voice_input_enabled) = 0;

  // --- tray -------------------------------------------------------------------
  // Rebuilds the tray menu from the stored settings (labels in the stored
  // language, accelerators from the stored hot keys); the error's text.
  virtual std::expected<void, std::string> refresh_tray_menu() = 0;

  // --- keyboard listener and suggestions (under the settings lock) -----------
  // Turning inline search off also ends an inline search in progress.
  virtual void set_inline_search_enabled(bool enabled) = 0;
  virtual void set_inline_search_prefix(std::string_view prefix) = 0;
  virtual void set_inline_search_position(std::string_view position) = 0;
  virtual void set_inline_search_caret_bounds(double max_width, double max_height) = 0;
  virtual void set_suggestions_enabled(bool enabled) = 0;
  virtual void clear_pending_suggestions() = 0;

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
  // Whether the program starts at login; the error's text when that cannot
  // be told.
  virtual std::expected<bool, std::string> login_item_enabled() = 0;
  virtual std::expected<void, std::string> set_login_item(bool enabled) = 0;
};

// The implementation the program uses. The tray menu is real: its refresh
// rebuilds the menu of `app`'s tray icon. The global hot keys are real:
// registered on the desktop of `app` with their actions, and the last
// expansion is the one the engine `app` manages remembers. So is the
// keyboard start: the trust, the running state and the start are those of
// the listener of the expansion engine `app` manages (untrusted and not running
// before start-up made the engine). So are the engine's inline-search and
// suggestion settings, the search window of `app`, and the login item: the
// desktop entry in the user's autostart folder, named after the application
// identity of `app`, starting this program. `app` must outlive the object.
std::shared_ptr<SettingsEffects> make_stand_in_settings_effects(shell::App& app);

}  // namespace tavrel_lib::commands
