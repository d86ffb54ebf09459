#pragma once

// What the tray reaches of the subsystems that own captures, recordings,
// windows, sync runs and updates. Each owner fills its own slots of the
// record the application manages (`slots_of`): start-up those of the
// windows, a subsystem's service at its start its own, both on the main
// thread before the loop serves a click. A slot left empty makes its tray
// action log "[Tray] <action> not available yet" and do nothing, while the
// menu keeps the item. Slots are called from the main thread (menu clicks)
// and from runtime workers (the tasks the clicks start).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_models/sync_results.h"
#include "tvl_sync/lane.h"

namespace shell {
class App;
}
namespace tavrel_lib::updater {
class Updater;
}

namespace tavrel_lib::tray {

struct RecordingStatus {
  bool is_recording = false;
  bool is_paused = false;
};

// A screenshot written to the captures folder.
struct CapturedFile {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class SyncDirection { Push, Pull, Full };

struct TraySlots {
  // The menu's accelerator for a stored hot-key text; none for no
  // accelerator. Unset: no item shows one.
  std::function<std::optional<std::string>(std::string_view stored)> menu_accelerator;
  // The running GIF recording; an error when there is none.
  std::function<std::expected<RecordingStatus, std::string>()> gif_recording_status;
  // Remember the window and the application in front before a menu, panel
  // or capture takes the focus.
  std::function<void()> save_last_window_pid;
  std::function<void()> snapshot_capture_focus_now;

  // --- windows -------------------------------------------------------------
  std::function<void(shell::App&)> show_main_window;
  std::function<void(shell::App&)> show_search_window;
  std::function<void(shell::App&)> show_settings_window;
  std::function<void(shell::App&)> show_clipboard_window;

  // --- capture and recording -----------------------------------------------
  std::function<std::expected<void, std::string>(shell::App&, std::optional<bool> skip_background)> start_capture;
  std::function<std::expected<CapturedFile, std::string>(shell::App&)> capture_fullscreen;
  // Opens the editor on a captured file at 0,0, cropped to the session.
  std::function<std::expected<void, std::string>(shell::App&, const CapturedFile&)> open_editor_for;
  // An empty editor; `mode` "recording" for a recording in progress.
  std::function<std::expected<void, std::string>(shell::App&, std::optional<std::string> mode)> open_empty_editor;
  std::function<std::expected<void, std::string>(shell::App&, std::string_view action)> show_toast;
  std::function<void(bool)> set_pending_gif_open;

  // --- sync ------------------------------------------------------------------
  // The lanes the sync items choose among (`tvl_sync::Lanes::lane_for`),
  // made for each run from the subsystems as they are then. Unset, or
  // without the chosen lane: "[Tray] <lane> <action> not available yet".
  std::function<std::shared_ptr<const tvl_sync::Lanes>()> sync_lanes;

  // --- application -----------------------------------------------------------
  // Stops the long-lived plug-in back ends before the program quits or
  // restarts.
  std::function<void()> stop_plugin_backends;
  // Starts the program anew in place of this one.
  std::function<void(shell::App&)> restart;
  // The updater over the build's feed.
  std::function<std::unique_ptr<updater::Updater>()> make_updater;
  // The product's web site and feedback page.
  std::string website_url;
  std::string feedback_url;
};

// One run of the whole library on `lane` in `direction`, its report tagged
// with `source`.
tvl_sync::LaneResult run_on(const tvl_sync::Lane& lane, const tvl_sync::SyncStore& store,
                            SyncDirection direction, std::string_view source);

// The slots `app` manages; an empty record when start-up left none.
std::shared_ptr<TraySlots> slots_of(shell::App& app);

}  // namespace tavrel_lib::tray
