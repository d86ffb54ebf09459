#pragma once

// The record's hot-key fields: the command that sets each, its key as the
// pages know it, the registration slot it fills, and whether the tray shows
// it. Read by the hot-key commands and the service that registers them.

#include <array>
#include <string>
#include <string_view>

#include "tavrel_lib/commands/settings_effects.h"
#include "tvl_models/config.h"

namespace tavrel_lib::commands::config {

using tvl_models::Config;

struct HotkeySetting {
  std::string_view command;
  std::string_view key;  // the record's key, as the pages know the setting
  std::string Config::*field;
  HotkeySlot slot;
  // The tray's capture items show their shortcut, so the menu follows.
  bool shown_in_tray;
};

inline const std::array<HotkeySetting, 15> kHotkeySettings = {{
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

}  // namespace tavrel_lib::commands::config
