#pragma once

// The scrolling capture: one session at a time, made from the first frame
// of a region of the overlay's monitor, grown by the frames that moved
// while the content scrolls (by the user, or by automatic wheel input),
// merged into a canvas shown as a small preview, and stitched into
// "scroll_<ms>.png" of the captures folder when it stops. Each start draws
// a worker generation: a watch loop (a frame every 90 ms, compared by its
// fingerprint and aligned when it changed), an automatic-input loop and a
// stitch-and-preview loop, each on a thread the object owns, each ending by
// itself once its generation is over. The session sits behind one lock held
// only for copies and small updates; grabbing, aligning, merging and
// encoding run outside it. What the capture reaches of the desktop comes in
// `ScrollPorts`, so a test drives it over a scripted screen.
//
// One object for the program, made by the capture service and managed on
// the application; its stop (or its end) ends every worker and waits for
// them and for the final stitches.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keyhook/event.h"
#include "tavrel_lib/capture/scroll_frames.h"
#include "tvl_capture_encode/auto_scroll.h"
#include "tvl_models/region.h"
#include "tvl_models/scroll_capture.h"

namespace tavrel_lib::capture::scroll {

using tvl_models::Region;

// The capture overlay's monitor.
struct OverlayGeometry {
  double scale = 1;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::optional<std::uint32_t> monitor_id;
};

// Why a frame could not be grabbed: the monitor was not found, or the
// capture failed; `text` is the cause without a prefix.
struct GrabError {
  bool monitor = false;
  std::string text;
};

struct ScrollPorts {
  // Error: "No capture session for scroll capture".
  std::function<std::expected<OverlayGeometry, std::string>()> overlay_geometry;
  // A rectangle in points of the monitor (`monitor_id`, else the one at
  // the origin), fitted to that monitor first.
  std::function<std::expected<RgbaImage, GrabError>(std::optional<std::uint32_t> monitor_id, std::int32_t origin_x,
                                                    std::int32_t origin_y, const Region& rect)>
      grab;
  // An event to the overlay ("capture"), and to every page.
  std::function<void(std::string_view event, const std::string& payload)> emit_capture;
  std::function<void(std::string_view event, const std::string& payload)> emit_all;
  // The application the overlay took the focus from, brought back (on the
  // main thread; not waited for).
  std::function<void()> restore_last_window;
  // Activations on the main thread, waited for: whether one happened.
  std::function<bool(const std::string& name)> focus_app_by_name;
  std::function<bool(std::int32_t x, std::int32_t y)> focus_app_at_point;
  // Keeps the overlay out of the frames; error: the shell's text.
  std::function<std::expected<void, std::string>()> exclude_overlay;
  // Moves the overlay off the screen and hides it.
  std::function<void()> hide_overlay;
  std::function<std::expected<std::filesystem::path, std::string>()> captures_dir;
  std::function<std::chrono::system_clock::time_point()> wall = std::chrono::system_clock::now;
  // The screenshot editor, waiting for the file at `path`; its error text.
  std::function<std::expected<void, std::string>(const std::string& path, std::uint32_t width, std::uint32_t height)>
      open_editor;
  // One synthetic input event; false when nothing was posted.
  std::function<bool(const keyhook::HookEventKind&)> simulate;
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // What frames and canvas may hold together.
  std::uint64_t budget_bytes = kBudgetBytes;
  // Off: a start draws a generation but runs no workers (the commands'
  // tests drive the session alone).
  bool run_workers = true;
};

struct StartRequest {
  Region region;
  std::optional<bool> skip_restore;
  std::optional<ScrollDirection> direction;
  std::optional<std::string> target_app_name;
  std::optional<std::uint32_t> target_window_id;
};

// The analysis of a region before a capture: its scroll bars in points and
// the region without them.
struct ScrollRegionAnalysis {
  std::vector<tvl_models::ScrollbarInfo> scrollbars;
  Region content_region;
  Region original_region;
};
std::string to_json_text(const ScrollRegionAnalysis& analysis);
void write_json(tvl_models::json::Writer& w, const ScrollRegionAnalysis& analysis);
std::string describe_json(tvl_models::json::TypeScript& ts, const ScrollRegionAnalysis*);

// The legacy capture's answer.
struct AutoScrollCaptureResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string path;
};
std::string to_json_text(const AutoScrollCaptureResult& result);
void write_json(tvl_models::json::Writer& w, const AutoScrollCaptureResult& result);
std::string describe_json(tvl_models::json::TypeScript& ts, const AutoScrollCaptureResult*);

// What one stitch-and-preview step merged.
struct StitchUpdate {
  ScrollPreview preview;
  std::uint32_t canvas_height = 0;
  std::uint32_t canvas_width = 0;
  std::uint32_t frame_count = 0;
};

// The session's fields a test or a log looks at, copied.
struct SessionFacts {
  std::size_t frames = 0;
  std::size_t merged_count = 0;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  ScrollDirection direction = ScrollDirection::kVertical;
  Region capture_region;
  std::optional<Region> content_region;
  std::optional<std::string> target_app_name;
  std::optional<std::uint32_t> target_window_id;
  std::int32_t scroll_amount = 0;
  std::uint32_t scroll_delay = 0;
  std::uint32_t max_scrolls = 0;
};

class ScrollCapture {
 public:
  static constexpr std::chrono::milliseconds kWatchEvery{90};
  static constexpr std::chrono::milliseconds kAutoPollEvery{50};
  static constexpr std::chrono::milliseconds kStitchEvery{120};
  static constexpr std::chrono::milliseconds kRestoreSettle{200};
  static constexpr std::uint32_t kIdleTicks = 14;
  static constexpr std::uint32_t kLeastDelayMs = 400;
  // The longest automatic scrolling waits for the watch's frame of its last
  // step before it scrolls on regardless.
  static constexpr std::chrono::seconds kFrameWaitLimit{10};
  // Pixels of content one wheel click scrolls: the wheel posts clicks, not
  // pixels, so a step's pixels are sent as this many a click.
  static constexpr std::int32_t kPixelsPerClick = 40;

  explicit ScrollCapture(ScrollPorts ports);
  ~ScrollCapture();
  ScrollCapture(const ScrollCapture&) = delete;
  ScrollCapture& operator=(const ScrollCapture&) = delete;

  // --- the commands ---------------------------------------------------------
  std::expected<ScrollCaptureStatus, std::string> start(const StartRequest& request);
  std::expected<ScrollCaptureStatus, std::string> start_auto(const tvl_models::ScrollCaptureConfig& config);
  std::expected<ScrollCaptureStatus, std::string> next_frame();
  std::expected<ScrollCaptureStatus, std::string> pop_last_frame();
  // Takes the session, opens the editor on the file it will write and
  // stitches on a thread of its own.
  std::expected<void, std::string> stop_capture();
  void cancel();
  std::expected<bool, std::string> set_auto(bool enabled);
  std::optional<std::string> stitching_status(std::string_view path) const;
  std::expected<ScrollRegionAnalysis, std::string> analyze_region(const Region& region);
  // The self-contained capture of older pages: the region scrolled by key
  // presses until it stops changing, stitched and written.
  std::expected<AutoScrollCaptureResult, std::string> auto_scroll_capture(const tvl_models::ScrollCaptureConfig& config);

  // --- what the workers share -------------------------------------------------
  // "gen_mismatch", "cancelled", "no_session", or none: go on.
  std::optional<std::string_view> runtime_stop_reason(std::uint64_t generation) const;
  // Automatic scrolling off, reported once when it was on.
  void pause_auto(std::string_view reason);
  void wake_stitch();
  // One stitch-and-preview step: the frames not yet merged into the canvas.
  std::optional<StitchUpdate> advance_stitch_preview();

  std::uint64_t generation() const { return generation_.load(); }
  bool auto_active() const { return auto_active_.load(); }
  bool cancelled() const { return cancelled_.load(); }
  std::optional<SessionFacts> session_facts() const;

  // Ends every worker and waits for them and the final stitches; the
  // service's stop. Commands still answer, but no worker starts again.
  void stop();
  // Waits for the final stitches started so far (tests).
  void wait_for_stitches();
  // The worker threads held now, ended or not (tests).
  std::size_t workers_held();

 private:
  struct Session;
  struct StitchJob {
    std::string output_path;
    std::string status;
  };

  void emit_match(bool matched, std::string_view reason, double score);
  void emit_memory_limit(std::uint64_t used);
  void spawn_runtime();
  void run_watch(std::uint64_t generation);
  void run_auto_input(std::uint64_t generation);
  void run_stitch_loop(std::uint64_t generation);
  void run_final_stitch(std::vector<RgbaImage> frames, ScrollDirection direction, std::string path,
                        std::optional<std::string> editor_error);
  void detect_and_snap_scrollbars(const Region& region);
  void prepare_auto_scroll(const tvl_capture_encode::scroll::AutoScrollSnapshot& snapshot);
  void auto_scroll_step(const tvl_capture_encode::scroll::AutoScrollSnapshot& snapshot);
  bool wait_for_frame_after(std::uint64_t grabs_started, std::uint64_t g);
  void start_thread(std::function<void()> body, bool stitch);
  std::expected<RgbaImage, std::string> grab_prefixed(std::optional<std::uint32_t> monitor_id, std::int32_t ox,
                                                      std::int32_t oy, const Region& rect, std::string_view monitor_prefix);
  std::string output_name() const;

  const ScrollPorts ports_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> auto_active_{false};
  std::atomic<bool> cancelled_{false};
  // The generation whose watch loop ended at the memory budget.
  std::atomic<std::uint64_t> limit_generation_{0};
  std::atomic<bool> stopping_{false};
  // The watch's grabs: how many it began, and the number of the last one
  // it finished. Automatic scrolling takes its next step only once a grab
  // begun after the last one has finished.
  std::atomic<std::uint64_t> grabs_started_{0};
  std::atomic<std::uint64_t> grabs_finished_{0};
  // Which start made the session, and how often its frames were taken
  // back: a merge is stored only into the session state it was made from.
  std::atomic<std::uint64_t> epochs_{0};

  mutable std::mutex session_mutex_;
  std::unique_ptr<Session> session_;

  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool wake_pending_ = false;

  mutable std::mutex job_mutex_;
  std::optional<StitchJob> job_;

  // A thread the object owns, and whether its body has returned.
  struct Owned {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::vector<Owned> workers_;
  std::vector<Owned> stitches_;
};

// The key script of one legacy scroll step, kept as the text it always
// was: five presses of Option+Down, 50 ms apart.
std::string_view legacy_scroll_script();

// One press of the script: the key held with Alt or not, and the pause
// after it.
struct ScriptPress {
  keyhook::HookKey key;
  bool alt = false;
  std::chrono::milliseconds pause{0};
  friend bool operator==(const ScriptPress&, const ScriptPress&) = default;
};
// The presses a script of that form asks for: "repeat N times", "key code
// 125 using {option down}" (Down with Alt), "delay S" and their ends; an
// error names the first line it does not know.
std::expected<std::vector<ScriptPress>, std::string> parse_key_script(std::string_view script);

// Whether two same-sized frames agree on the quarter at the end of the
// axis (mean windowed SSIM of luma at least 0.95): the legacy capture's
// test that the content stopped moving.
bool legacy_scroll_stopped(RgbaView last, RgbaView next, ScrollDirection direction);

}  // namespace tavrel_lib::capture::scroll
