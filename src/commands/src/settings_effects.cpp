#include "tavrel_lib/commands/settings_effects.h"

#include <fmt/format.h>

#include <filesystem>

#include "shell/app.h"
#include "shell/xdg_entries.h"
#include "tavrel_lib/commands/keyboard_commands.h"
#include "tavrel_lib/hotkey/registry.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/tray/tray_menu.h"
#include "tavrel_lib/windows/search_window.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::commands {
namespace {

constexpr auto kLastExpandedSchema = tvl_models::json::schema<LastExpanded>(
    "LastExpanded", tvl_models::json::required("snippetKey", &LastExpanded::snippet_key),
    tvl_models::json::required("fileKey", &LastExpanded::file_key),
    tvl_models::json::required("abbr", &LastExpanded::abbr),
    tvl_models::json::required("content", &LastExpanded::content));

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

// The login item as the desktop entry the identity names.
class ProgramLoginItem final : public LoginItem {
 public:
  explicit ProgramLoginItem(shell::App& app) : app_(app) {}

  std::expected<bool, std::string> login_item_enabled() override { return item().is_enabled(); }
  std::expected<void, std::string> set_login_item(bool enabled) override {
    const auto entry = item();
    auto done = enabled ? entry.enable() : entry.disable();
    if (!done) return std::unexpected(done.error().text());
    return {};
  }

 private:
  shell::Autostart item() const { return shell::program_login_item(app_.identity()); }

  shell::App& app_;
};

// The running application's parts, each reached where it lives.
class StandInSettingsEffects final : public SettingsEffects {
 public:
  explicit StandInSettingsEffects(shell::App& app) : app_(app), keyboard_(engine_keyboard_ports(app)) {}

  std::optional<std::string> last_hotkey_failure(HotkeySlot slot) override {
    return hotkey::registry_of(app_).failure(hotkey_slot_name(slot));
  }
  std::expected<void, std::string> refresh_tray_menu() override { return tray::menu::refresh_tray_menu(app_); }
  void apply_search_window_width(double width) override { windows::search::apply_search_window_width(app_, width); }
  // The engine's listener and input hook, as the keyboard commands see them.
  bool accessibility_trusted() override { return keyboard_.accessibility_enabled(); }
  bool keyboard_listener_running() override { return keyboard_.listener_running(); }
  void start_keyboard_listener() override { keyboard_.start_listener(); }
  std::optional<LastExpanded> last_expanded() override {
    // None before start-up made the engine.
    const auto engine = app_.state<keyboard::Engine>();
    const auto last = engine ? (*engine)->last_expanded() : std::nullopt;
    if (!last) return std::nullopt;
    return LastExpanded{last->snippet_key, last->file_key, last->abbr, last->content};
  }

  LoginItem& login_item() override { return *login_item_; }

 private:
  shell::App& app_;
  const KeyboardCommandPorts keyboard_;
  const std::shared_ptr<LoginItem> login_item_ = program_login_item(app_);
};

}  // namespace

void write_json(tvl_models::json::Writer& w, const LastExpanded& value) {
  const LastExpanded valid{value.snippet_key, value.file_key, tvl_db::to_valid_utf8(value.abbr),
                           tvl_db::to_valid_utf8(value.content)};
  tvl_models::json::write_record(w, valid, kLastExpandedSchema);
}
std::string describe_json(tvl_models::json::TypeScript& ts, const LastExpanded*) {
  return tvl_models::json::describe_record(ts, kLastExpandedSchema);
}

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

std::shared_ptr<LoginItem> program_login_item(shell::App& app) { return std::make_shared<ProgramLoginItem>(app); }

std::shared_ptr<SettingsEffects> make_stand_in_settings_effects(shell::App& app) {
  return std::make_shared<StandInSettingsEffects>(app);
}

}  // namespace tavrel_lib::commands
