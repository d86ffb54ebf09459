// The application's global hot keys: each is stored as typed and then
// registered at once, so a new shortcut works without a restart.

#include <array>

#include <nlohmann/json.hpp>

#include "config_commands_internal.h"

namespace tavrel_lib::commands::config {
namespace {

struct HotkeySetting {
  std::string_view command;
  std::string_view key;  // the record's key, as the pages know the setting
  std::string Config::*field;
  HotkeySlot slot;
  // The tray's capture items show their shortcut, so the menu follows.
  bool shown_in_tray;
};

const std::array<HotkeySetting, 15> kHotkeySettings = {{
    {"set_toggle_main_window_hotkey", "toggleMainWindowHotkey", &Config::toggle_main_window_hotkey, HotkeySlot::Main, false},
    {"set_toggle_app_hotkey", "toggleAppHotkey", &Config::toggle_app_hotkey, HotkeySlot::App, false},
    {"set_toggle_search_hotkey", "toggleSearchHotkey", &Config::toggle_search_hotkey, HotkeySlot::Search, false},
    {"set_create_from_clipboard_hotkey", "createFromClipboardHotkey", &Config::create_from_clipboard_hotkey,
     HotkeySlot::CreateFromClipboard, false},
    {"set_create_snippet_hotkey", "createSnippetHotkey", &Config::create_snippet_hotkey, HotkeySlot::CreateSnippet, false},
    {"set_edit_last_expanded_hotkey", "editLastExpandedHotkey", &Config::edit_last_expanded_hotkey, HotkeySlot::EditLastExpanded,
     false},
    {"set_reexpand_last_hotkey", "reexpandLastHotkey", &Config::reexpand_last_hotkey, HotkeySlot::ReexpandLast, false},
    {"set_toggle_clipboard_hotkey", "toggleClipboardHotkey", &Config::toggle_clipboard_hotkey, HotkeySlot::Clipboard, false},
    {"set_capture_hotkey", "captureHotkey", &Config::capture_hotkey, HotkeySlot::Capture, false},
    {"set_stop_gif_recording_hotkey", "stopGifRecordingHotkey", &Config::stop_gif_recording_hotkey, HotkeySlot::StopGifRecording,
     false},
    {"set_tray_fullscreen_hotkey", "trayFullscreenHotkey", &Config::tray_fullscreen_hotkey, HotkeySlot::TrayFullscreen, true},
    {"set_tray_delayed_screenshot_hotkey", "trayDelayedScreenshotHotkey", &Config::tray_delayed_screenshot_hotkey,
     HotkeySlot::TrayDelayedScreenshot, true},
    {"set_tray_window_hotkey", "trayWindowHotkey", &Config::tray_window_hotkey, HotkeySlot::TrayWindow, true},
    {"set_tray_scroll_hotkey", "trayScrollHotkey", &Config::tray_scroll_hotkey, HotkeySlot::TrayScroll, true},
    {"set_tray_gif_hotkey", "trayGifHotkey", &Config::tray_gif_hotkey, HotkeySlot::TrayGif, true},
}};

// Nothing is rolled back when the registration fails: the text stays
// stored, so the next start tries it again, and the page shows why it did
// not take.
Done set_hotkey(Database& db, SettingsEffects& effects, const HotkeySetting& setting, std::string text) {
  auto done = write_setting(db, [&](Config& c) { c.*setting.field = text; });
  if (!done) return done;
  if (auto registered = effects.register_hotkey(setting.slot, text); !registered) {
    return std::unexpected(hotkey_failure_text(setting.slot, registered.error()));
  }
  if (setting.shown_in_tray) return effects.refresh_tray_menu();
  return {};
}

// The hot keys whose last registration failed, under their record keys,
// each with the text its command would have answered: a failure at start-up
// is shown beside its field, not only logged.
CommandResult failures(SettingsEffects& effects) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  for (const HotkeySetting& setting : kHotkeySettings) {
    if (auto failed = effects.last_hotkey_failure(setting.slot)) answer[std::string(setting.key)] = std::move(*failed);
  }
  if (auto failed = effects.last_hotkey_failure(HotkeySlot::VoiceAi)) answer["voiceAiHotkey"] = std::move(*failed);
  return answer.dump();
}

}  // namespace

void bind_hotkey_commands(Dispatcher& d, const Effects& effects) {
  must(bind_command(d, "get_hotkey_failures", CommandKind::Sync, [effects] { return failures(*effects); }));
  for (const HotkeySetting& setting : kHotkeySettings) {
    must(bind_command(
        d, setting.command, CommandKind::Sync,
        [effects, &setting](shell::App*, const std::shared_ptr<Database>& db, std::string hotkey) {
          return set_hotkey(*db, *effects, setting, std::move(hotkey));
        },
        AppHandle{}, kDb, Arg<std::string>{"hotkey"}));
  }
}

}  // namespace tavrel_lib::commands::config
