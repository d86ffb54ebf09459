#pragma once

// Everything the tray says to the user, in the five interface languages:
// the menu's labels, the busy tooltip and the notification texts. The texts
// live in one data file compiled into the program; these pure functions
// pick and copy them and are safe from any thread.

#include <array>
#include <string>
#include <string_view>

#include "tvl_sync/backend.h"

namespace tavrel_lib::tray {

// The active sync back end, as the settings choose it.
using tvl_sync::SyncLane;

// The tray's texts of one language. A field named like a menu item id is
// that item's label; `sync_failed` and `install_update` hold one "{}" each.
struct TrayTexts {
  std::string enable_shortcut, start_minimize, clipboard, show_clipboard, clear_clipboard, pause_clipboard,
      screenshot, screenshot_fullscreen, screenshot_region, screenshot_window, screenshot_scroll, screenshot_gif,
      screenshot_delay, screenshot_open_editor, screenshot_open_quick_save_dir, screenshot_open_auto_save_dir,
      quick_save_dir_missing, auto_save_dir_missing, capture_config_unreadable, dev_tools, open_log_dir,
      open_data_dir, export_logs, sync, sync_push, sync_pull, sync_full, sync_busy_tooltip, sync_completed,
      sync_failed, sync_not_configured, webdav_conflict, check_update, install_update, feedback, website,
      preferences, show_search, show_main, restart, quit, recording, recording_start, recording_in_progress,
      recording_paused, recording_pause, recording_resume, recording_stop, recording_cancel,
      recording_open_editor;

  bool operator==(const TrayTexts&) const = default;
};

// The record's fields in their order, by name, for callers that walk them.
struct TrayTextField {
  std::string_view name;
  std::string TrayTexts::*member;
};
const std::array<TrayTextField, 50>& tray_text_fields();

// The texts of an update run; "{}" is the version or the failure.
// `unavailable` is said by a build without an update feed.
struct UpdateTexts {
  std::string up_to_date;
  std::string downloading;
  std::string failed;
  std::string check_failed;
  std::string unavailable;
};

// What an item whose feature this build lacks tells the user, in place of
// doing nothing.
struct UnavailableTexts {
  std::string capture;
  std::string recording;
  std::string other;
  std::string website;
  std::string feedback;
  // The label of a menu item this version lacks: its own label for "{}".
  std::string item;
};

// The questions asked before a step that cannot be undone;
// `install_update` holds one "{}", the version.
struct ConfirmTexts {
  std::string clear_clipboard;
  std::string webdav_pull;
  std::string webdav_push;
  std::string install_update;
};

namespace i18n {

// The texts of the language `code` selects, compared whole and
// case-sensitively: "zh" and "zh_CN" Simplified Chinese, "zh_TW" and
// "zh_HK" Traditional Chinese, "ja" Japanese, "ko" Korean, every other code
// (the empty one, "zh-CN", "EN", "fr" …) English.
TrayTexts get_i18n_texts(std::string_view code);

// Replaces the three sync action labels by those of `lane` in the language
// of `code`; the gist lane, and no lane, keep the language's own labels.
void apply_sync_lane_labels(TrayTexts& texts, std::string_view code, SyncLane lane);

// The update run's texts, chosen by the same code rules.
UpdateTexts get_update_texts(std::string_view code);

// The confirmation questions, chosen by the same code rules.
ConfirmTexts get_confirm_texts(std::string_view code);

// The texts of the items this build cannot serve, by the same code rules.
UnavailableTexts get_unavailable_texts(std::string_view code);

}  // namespace i18n

// Every "{}" of `text` replaced by `value`.
std::string fill_placeholder(std::string_view text, std::string_view value);

}  // namespace tavrel_lib::tray
