#pragma once

// The tray icon and its menu. The menu is a data tree built whole from the
// settings and the live recording, sync and update state, never edited in
// place: every refresh builds a new tree and hands it to the icon. The
// builders are safe from any thread; the shell carries the tree to the
// main thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray.h"
#include "tavrel_lib/tray/tray_slots.h"
#include "tavrel_lib/tray/update_state.h"
#include "tvl_models/capture_config.h"

namespace tvl_models {
struct Config;
}

namespace tavrel_lib::tray::menu {

// Everything one build reads.
struct MenuState {
  const tvl_models::Config& config;
  bool sync_busy = false;
  // The capture save settings; the defaults (both folders off) when the
  // stored ones cannot be read.
  tvl_models::CaptureSaveConfig capture_save;
  // `ClipboardConfig.enabled`; none when it cannot be read.
  std::optional<bool> clipboard_enabled;
  // None when no recording session exists or its state cannot be read.
  std::optional<tray::RecordingStatus> recording;
  std::optional<tray::UpdateState> update;
  std::string version;
  // Which capture and recording items have their owner in this build: an
  // item without one is shown disabled, saying so in its label.
  struct Capture {
    bool overlay = true;     // region, window and scrolling captures
    bool fullscreen = true;  // full screen, into the editor
    bool delay = true;       // the countdown before a capture
    bool recording = true;   // GIF recording
    bool editor = true;      // the empty editors (a recording's with `recording`)
  } capture;
  // Whether this build has the addresses and the feed the items below
  // open: without one, its item says so, disabled.
  bool website = true;
  bool feedback = true;
  bool update_feed = true;
  // Stored hot-key text to menu accelerator; unset gives none.
  std::function<std::optional<std::string>(std::string_view)> accelerator;
};

// The whole menu for `state`, top to bottom. Pure.
std::vector<shell::MenuItem> build_tray_menu(const MenuState& state);

// The menu for the application now: the stored capture and clipboard
// settings, the recording, the pending update and the program's version,
// with `config` and `sync_busy` as given. Does not touch the icon.
std::vector<shell::MenuItem> build_tray_menu(shell::App& app, const tvl_models::Config& config, bool sync_busy);

// Puts the icon on the panel with its first menu; the shell's error text.
// The program's own icon is written to `icon_folder` and shown from there;
// without a folder, or when it cannot be written (logged), the panel shows
// the icon theme's "tavrel" instead. Called once, by start-up.
std::expected<void, std::string> create_tray(shell::App& app, const std::filesystem::path& icon_folder);
// Rebuilds the menu from the stored settings and gives it to the icon.
std::expected<void, std::string> refresh_tray_menu(shell::App& app);
// Sets the busy tooltip while a cloud sync runs (removes it at rest), then
// rebuilds the menu with the sync actions disabled or enabled again.
std::expected<void, std::string> refresh_tray_for_sync_busy(shell::App& app);
// The menu is about to open: remembers the window and the application in
// front (the menu takes the focus), then rebuilds it so that it shows the
// state of this moment. A failed rebuild is logged; the old menu stays.
void on_menu_about_to_open(shell::App& app);

}  // namespace tavrel_lib::tray::menu
