#pragma once

// The capture overlay's page's commands about the capture in progress:
// - `get_capture_bg_http_port`: the background route's port, 0 while it
//   does not listen (or before the capture service started);
// - `capture_perf_report`: writes the page's timing report to the log
//   ("[CapturePerf] frontend " and at most 4096 bytes of it);
// - `post_capture_background_shared`: no shared-memory transport here,
//   always "shared buffer unsupported on this platform";
// - `get_monitors`: the monitors as `MonitorInfo` records;
// - `set_capture_monitor_follow_suspended`: turns the overlay's following
//   of the pointer off and on for the capture in progress;
// - `show_capture_window`, `prepare_capture_window`, `close_capture_window`,
//   `restore_capture_window_level`, `check_capture_follow_monitor`: the
//   overlay's (see capture_window.h); null, also before the service made
//   the overlay.
// - `start_capture` (`skipBackground`), `tray_delayed_capture_after_countdown`,
//   `hide_capture_window` (`restore`, missing: false), `focus_capture_overlay`,
//   `capture_and_crop` (`region`: its `width`, `height`, `path`),
//   `quick_capture_copy` (`region`): the overlay's; the starts and the crop
//   answer "Screen capture is not running" before the service made it.
// - the editors' and pins' (see capture_windows.h): `create_editor_window`,
//   `open_editor_window_empty`, `focus_editor_window`, `close_editor_window`,
//   `set_editor_window_menu` (null: the page draws its own menu),
//   `create_pin_window`, `create_text_pin_window`, `get_pin_text_content`,
//   `set_pin_window_always_on_top`, `close_pin_window`;
// - the colour picker's (see colour_picker.h): `start_color_picker`,
//   `stop_color_picker`, `get_pixel_color`.

namespace tavrel_lib::commands {

class Dispatcher;

void bind_capture_session_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
