#include "tavrel_lib/commands/settings_effects.h"

#include <fmt/format.h>

#include <filesystem>

#include "shell/app.h"
#include "shell/xdg_entries.h"
#include "tavrel_lib/commands/keyboard_commands.h"
#include "tavrel_lib/hotkey/app_hotkeys.h"
#include "tavrel_lib/hotkey/registry.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/tray/tray_menu.h"
#include "tavrel_lib/windows/search_window.h"

namespace tavrel_lib::commands {
namespace {

// Slots whose texts name them: the screenshot, recording and tray keys
// share one settings section, where a bare "Invalid hotkey format" would
// not say which field is wrong.
bool named_in_texts(HotkeySlot slot) {
  switch (slot) {
    case HotkeySlot::StopGifRecording:
    case HotkeySlot::TrayFullscreen:
    case HotkeySlot::TrayDelayedScreenshot:
    case HotkeySlot::TrayWindow:
    case HotkeySlot::TrayScroll:
    case HotkeySlot::TrayGif:
      return true;
    default:
      return false;
  }
}

// The expansion engine of `app`; null before start-up made it, when there
// is nothing to apply the settings to yet (start-up applies them itself).
std::shared_ptr<keyboard::Engine> engine_of(shell::App& app) {
  auto engine = app.state<keyboard::Engine>();
  return engine ? *engine : nullptr;
}

std::expected<void, HotkeyFailure> failure_of(const std::expected<void, hotkey::HotkeyError>& registered) {
  if (registered) return {};
  const auto kind = registered.error().kind == hotkey::HotkeyError::Kind::InvalidFormat
                        ? HotkeyFailure::Kind::InvalidFormat
                        : HotkeyFailure::Kind::Refused;
  return std::unexpected(HotkeyFailure{kind, registered.error().reason});
}

// The running application's parts, each reached where it lives.
class StandInSettingsEffects final : public SettingsEffects {
 public:
  explicit StandInSettingsEffects(shell::App& app) : app_(app), keyboard_(engine_keyboard_ports(app)) {}

  std::expected<void, HotkeyFailure> register_hotkey(HotkeySlot slot, std::string_view text) override {
    if (slot == HotkeySlot::VoiceAi) return register_voice_ai_hotkey(text, true);
    return failure_of(hotkey::register_app_hotkey(app_, hotkey_slot_name(slot), text));
  }
  std::expected<void, HotkeyFailure> register_voice_ai_hotkey(std::string_view text, bool enabled) override {
    return failure_of(hotkey::register_voice_ai_hotkey(app_, text, enabled));
  }
  std::optional<std::string> last_hotkey_failure(HotkeySlot slot) override {
    return hotkey::registry_of(app_).failure(hotkey_slot_name(slot));
  }
  std::expected<void, std::string> refresh_tray_menu() override { return tray::menu::refresh_tray_menu(app_); }
  void set_inline_search_enabled(bool enabled) override {
    if (const auto engine = engine_of(app_)) engine->set_inline_search_enabled(enabled);
  }
  void set_inline_search_prefix(std::string_view prefix) override {
    if (const auto engine = engine_of(app_)) engine->set_inline_search_prefix(prefix);
  }
  void set_inline_search_position(std::string_view position) override {
    if (const auto engine = engine_of(app_)) engine->set_inline_search_position(position);
  }
  void set_inline_search_caret_bounds(double max_width, double max_height) override {
    if (const auto engine = engine_of(app_)) {
      engine->set_inline_search_caret_bounds(max_width, max_height);
    }
  }
  void set_suggestions_enabled(bool enabled) override {
    if (const auto engine = engine_of(app_)) engine->suggestions().set_suggestions_enabled(enabled);
  }
  void clear_pending_suggestions() override {
    if (const auto engine = engine_of(app_)) engine->suggestions().clear_pending_suggestions();
  }
  void apply_search_window_width(double width) override { windows::search::apply_search_window_width(app_, width); }
  // The engine's listener and input hook, as the keyboard commands see them.
  bool accessibility_trusted() override { return keyboard_.accessibility_enabled(); }
  bool keyboard_listener_running() override { return keyboard_.listener_running(); }
  void start_keyboard_listener() override { keyboard_.start_listener(); }
  std::optional<LastExpanded> last_expanded() override {
    const auto engine = engine_of(app_);
    const auto last = engine ? engine->last_expanded() : std::nullopt;
    if (!last) return std::nullopt;
    return LastExpanded{last->snippet_key, last->file_key, last->abbr, last->content};
  }

  std::expected<bool, std::string> login_item_enabled() override { return login_item().is_enabled(); }
  std::expected<void, std::string> set_login_item(bool enabled) override {
    const auto item = login_item();
    auto done = enabled ? item.enable() : item.disable();
    if (!done) return std::unexpected(done.error().text());
    return {};
  }

 private:
  // Built at each use: the identity is known only once the shell is
  // configured, after the commands are bound.
  shell::Autostart login_item() const { return shell::program_login_item(app_.identity()); }

  shell::App& app_;
  const KeyboardCommandPorts keyboard_;
};

}  // namespace

std::string_view hotkey_slot_name(HotkeySlot slot) {
  switch (slot) {
    case HotkeySlot::Main: return "main";
    case HotkeySlot::App: return "app";
    case HotkeySlot::Search: return "search";
    case HotkeySlot::CreateFromClipboard: return "create_from_clipboard";
    case HotkeySlot::CreateSnippet: return "create_snippet";
    case HotkeySlot::EditLastExpanded: return "edit_last_expanded";
    case HotkeySlot::ReexpandLast: return "reexpand_last";
    case HotkeySlot::Clipboard: return "clipboard";
    case HotkeySlot::Capture: return "capture";
    case HotkeySlot::StopGifRecording: return "stop_gif_recording";
    case HotkeySlot::TrayFullscreen: return "tray_fullscreen";
    case HotkeySlot::TrayDelayedScreenshot: return "tray_delayed_screenshot";
    case HotkeySlot::TrayWindow: return "tray_window";
    case HotkeySlot::TrayScroll: return "tray_scroll";
    case HotkeySlot::TrayGif: return "tray_gif";
    case HotkeySlot::VoiceAi: return "voice_ai";
  }
  return "unknown";
}

std::string hotkey_failure_text(HotkeySlot slot, const HotkeyFailure& failure) {
  const bool invalid = failure.kind == HotkeyFailure::Kind::InvalidFormat;
  if (named_in_texts(slot)) {
    const auto name = hotkey_slot_name(slot);
    return invalid ? fmt::format("Invalid {} hotkey: {}", name, failure.reason)
                   : fmt::format("Failed to register {} hotkey: {}", name, failure.reason);
  }
  return invalid ? fmt::format("Invalid hotkey format: {}", failure.reason)
                 : fmt::format("Failed to register hotkey: {}", failure.reason);
}

std::shared_ptr<SettingsEffects> make_stand_in_settings_effects(shell::App& app) {
  return std::make_shared<StandInSettingsEffects>(app);
}

}  // namespace tavrel_lib::commands
