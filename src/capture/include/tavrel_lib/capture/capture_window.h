#pragma once

// The capture overlay: the one window labelled "capture" that shows the
// frozen monitor under the pointer, made once and reused, kept off-screen
// and hidden between captures; the hand-off of each captured monitor to
// its page (in memory by token, announced with "capture-background-ready",
// written to disk 1.5 s later only when nobody took it); its following of
// the pointer to another monitor; and its dismissal, which gives the focus
// back. One object for the program, made by the capture service and
// managed on the application. Safe from any thread: window work is posted
// to the main thread; the follow checks run one at a time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <filesystem>
#include <string>

#include "pixgrab/screens.h"
#include "tavrel_lib/capture/background_files.h"
#include "tavrel_lib/capture/background_writer.h"
#include "tavrel_lib/capture/crop.h"
#include "tavrel_lib/capture/focus_restore.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/session.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_models/region.h"
#include "tvl_runtime/runtime.h"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace tavrel_lib::capture::window {

inline constexpr std::string_view kCaptureLabel = "capture";
// Where a waiting overlay sits, in points: on no monitor.
inline constexpr int kParkedAt = -10000;
// A closed overlay is kept this long for the next capture.
inline constexpr std::chrono::seconds kDelayedDestroy{3601};
// After a dispatch, the overlay is shown by then when its page has not.
inline constexpr std::chrono::milliseconds kBackupShow{80};
// The longest a caller waits for the main thread to park the overlay.
inline constexpr std::chrono::milliseconds kParkWait{300};

// The longest the overlay's focus waits for the main thread.
inline constexpr std::chrono::milliseconds kFocusWait{300};
// After the countdown's toast is asked to close, the capture waits this
// long, so that the toast is not in the picture.
inline constexpr std::chrono::milliseconds kToastGone{80};

// A monitor's rectangle in points and its scale.
using LogicalRect = scap_wrapper::MonitorLogicalInfo;

// A selection cut out of the background into a file of the captures folder.
struct CropFile {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string path;
};

struct CaptureMonitorState {
  pixgrab::Image image;
  std::string bg_path;  // the ".lz4" path; empty without a background
  std::optional<std::uint32_t> monitor_id;
  LogicalRect logical;
};

// The session of a capture of the monitor at `rect`, in whole points.
session::CaptureSession session_on(const LogicalRect& rect, std::optional<std::string> bg_path);

// What the overlay reaches of the rest of the program.
struct OverlayPorts {
  // The monitor under the pointer, else the primary one.
  std::function<std::expected<pixgrab::Monitor, std::string>()> target_monitor;
  // The monitor's size in points and its scale.
  std::function<LogicalRect(const pixgrab::Monitor&)> logical;
  // A whole monitor's pixels ("Failed to capture monitor: " + text).
  std::function<std::expected<pixgrab::Image, std::string>(const pixgrab::Monitor&)> capture;
  // The captures folder, made private.
  std::function<std::expected<std::filesystem::path, std::string>()> captures_dir;
  // Brings the application `pid` to the front (0: nothing).
  std::function<void(std::uint32_t pid)> restore_focus;
  std::function<std::chrono::system_clock::time_point()> wall = std::chrono::system_clock::now;
  // Leaves the desktop window `native_id` out of the screens' images
  // (monitors, regions, recordings) while `on`.
  std::function<void(std::uint64_t native_id, bool on)> protect_content;
  // The global Escape that ends a capture while the overlay is up; an
  // error is the hot keys' text.
  std::function<std::expected<void, std::string>()> register_escape;
  std::function<void()> unregister_escape;
  // Remembers the application in front for the expansion engine; none:
  // nothing to remember.
  std::function<void()> save_last_window_pid;
  // The monitor `id` when it is still there, else the one holding the
  // point (`x`, `y`) in points; the registry's error.
  std::function<std::expected<pixgrab::Monitor, std::string>(std::optional<std::uint32_t> id, std::int32_t x,
                                                             std::int32_t y)>
      monitor_by_id;
  // Puts the image on the system clipboard; the clipboard's error text.
  std::function<std::expected<void, std::string>(const basic::BackgroundImage&)> copy_image;
  // Adds the entry to the clipboard history; the store's error text. None:
  // the program has no store, and a quick copy keeps no file either.
  std::function<std::expected<void, std::string>(const tvl_models::ClipboardItem&)> add_history_item;
};

class CaptureOverlay : public std::enable_shared_from_this<CaptureOverlay> {
 public:
  CaptureOverlay(shell::App& app, std::shared_ptr<session::CaptureState> state,
                 std::shared_ptr<session::CaptureFocus> focus, OverlayPorts ports);
  // Cancels the delayed destroy; a backup show or writer still armed
  // finds the overlay gone and does nothing, and one already running
  // keeps it alive until it is done.
  ~CaptureOverlay();
  CaptureOverlay(const CaptureOverlay&) = delete;
  CaptureOverlay& operator=(const CaptureOverlay&) = delete;

  // Makes the overlay (hidden, undecorated, above the other windows, out
  // of the taskbar, not taking the focus) sized to `rect`, or parks and
  // refits the one there; tells its page to drop the last background.
  // Error: "Failed to create capture window: " + the shell's text.
  std::expected<void, std::string> ensure_capture_window(const LogicalRect& rect);
  // Makes the overlay ahead of the first capture, hidden at `rect`: no
  // capture starts, so its page is told nothing and Escape stays free.
  std::expected<void, std::string> preheat_capture_window(const LogicalRect& rect);
  // Shows the overlay over the session's monitor while a capture is
  // active; otherwise only refits a visible overlay, hidden, to the
  // monitor under the pointer. Never waits for the main thread.
  void show_capture_window();
  // Starts a capture on the monitor under the pointer: the overlay made
  // or refitted there, the monitor captured and handed to its page. With
  // `skip_background` true only the overlay is put up, over no image. A
  // start that fails leaves no capture active (and Escape free); the
  // overlay stays for the next. Errors: the monitor's, the overlay's, the
  // capture's texts. Waits for the display: not on the main thread.
  std::expected<void, std::string> start_capture(std::optional<bool> skip_background);
  // The countdown's toast closed, then, `kToastGone` later, a full start.
  std::expected<void, std::string> start_capture_after_countdown();
  // Gives the overlay the keys; waits at most `kFocusWait` for the main
  // thread.
  void focus_capture_overlay();
  // The selection cut out of the capture's background (its files, else
  // the copy in memory, else a new capture of its monitor) into
  // "crop_<ms>.lz4" of the captures folder. Changes nothing else. Errors:
  // "No active capture session", the crop's, the monitor's, the folder's,
  // the writer's texts.
  std::expected<CropFile, std::string> capture_and_crop(const tvl_models::Region& region);
  // Hides the overlay, then, on a thread of its own, cuts the selection
  // out, puts it on the clipboard and, with a store, into
  // "quick_<ms>.png" (owner-only) and the clipboard history; then ends the
  // session. Answers once the thread is started. Error: "No active capture
  // session" (the overlay is put away all the same).
  std::expected<void, std::string> quick_capture_copy(const tvl_models::Region& region);
  // Quick copies started and not yet finished (tests, benchmarks).
  void wait_for_quick_copies();

  // Puts the overlay back above every other window.
  void restore_capture_window_level();
  // Keeps the overlay out of display captures and recordings. It is from
  // its making on, and a show does not undo it: a recording or a
  // scrolling capture started over the overlay asks again.
  void exclude_capture_overlay_from_display_capture();
  // Gives the focus back to the application the capture took it from,
  // leaving the overlay where it is (a recording runs under it). Queued to
  // the main thread; never waits.
  void give_focus_back();
  // Lets Escape go, parks the overlay and, with `restore`, gives the
  // focus back to the application the capture took it from.
  void hide_capture_window(bool restore);
  // Back to waiting for the next capture: dismissed, kept the size of the
  // session's monitor, "capture-reset" sent. The capture stays active.
  void prepare_capture_window(std::optional<bool> restore);
  // Ends the capture: inactive, dismissed, "capture-reset" sent.
  void close_capture_window(std::optional<bool> restore);

  // Captures `monitor` and makes it the session. Errors: the capture's
  // text, "Screen capture returned empty image", the captures folder's.
  std::expected<CaptureMonitorState, std::string> capture_monitor_state(const pixgrab::Monitor& monitor);
  // Stores the pixels under a new token, announces them, and arms the
  // backup show and the disk writer. Error: the store's text, announced
  // to nobody.
  std::expected<std::uint64_t, std::string> dispatch_capture_background(
      CaptureMonitorState state, std::optional<std::uint64_t> follow_generation);
  // While a capture is active and following is not suspended: when the
  // pointer is on another monitor than the overlay's, parks the overlay,
  // captures that monitor and hands it over under the next generation.
  // Two checks at once: the second does nothing.
  void check_capture_follow_monitor();

  // Whether the overlay is on the screen now (parked or hidden: not).
  bool overlay_shown() const;

  // From now on no backup show or writer runs; waits for those running.
  // The capture service's stop, before the application goes.
  void stop();

  // Armed delayed-destroy timers (tests).
  std::size_t pending_destroy_timers() const;
  // The writers' outcomes as they finish (tests).
  void on_writer_done(std::function<void(WriteOutcome)> done);

 private:
  std::shared_ptr<shell::Window> overlay() const;
  void emit(std::string_view event, const std::string& payload);
  void park_now(shell::Window& window);
  void place_now(shell::Window& window, const session::CaptureSession& session);
  std::expected<void, std::string> make_or_refit(const LogicalRect& rect);
  void dismiss(bool restore);
  std::expected<void, std::string> begin_capture(std::optional<bool> skip_background,
                                                 std::chrono::steady_clock::time_point began);
  // The session's background, else a new capture of its monitor.
  std::expected<basic::BackgroundImage, std::string> session_background(const session::CaptureSession& session,
                                                                        std::string_view phase);
  void quick_copy_worker(session::CaptureSession session, tvl_models::Region region);
  void quick_copy_save(const basic::BackgroundImage& crop, const tvl_models::Region& region);
  // The session cleared and the overlay put away.
  void destroy_capture_window();
  void register_escape();
  void unregister_escape();
  bool enter();
  void leave();

  shell::App& app_;
  const std::shared_ptr<session::CaptureState> state_;
  const std::shared_ptr<session::CaptureFocus> focus_;
  const OverlayPorts ports_;
  std::mutex follow_mutex_;  // one follow check at a time
  mutable std::mutex timers_mutex_;
  tvl_runtime::Timer destroy_timer_;
  std::size_t destroy_timers_ = 0;
  bool stopping_ = false;
  int in_flight_ = 0;  // writers, backup shows and quick copies running now
  std::condition_variable idle_;
  std::function<void(WriteOutcome)> writer_done_;
  // The background the page last showed or put away: its backup show
  // stands down, also while that show is still on its way to the main loop.
  std::atomic<std::uint64_t> settled_for_{0};
};

}  // namespace tavrel_lib::capture::window
