#pragma once

// The screen recording: one region of one monitor turned into numbered raw
// frame files (tvl_capture_encode/raw_frames.h) with the pointer and the
// click rings drawn in, paused and resumed without a gap in its clock, and
// at its stop encoded into a looping GIF whose progress the pages poll
// (encoding_status.h) and may cancel. One recorder for the program, made by
// the capture service and managed on the application; a test makes its own
// over a headless screens port.
//
// Every recording has a generation. Its two threads (capture, then frame
// processing, joined by a channel of two images) stop as soon as they see
// another generation or none, and a new start first waits for the threads
// of the recording before it, so no old thread ever writes into a new
// recording. Every operation is safe from any thread; `start`, `stop` and
// the cancels may wait for worker threads (at most one capture), so the
// commands run them off the main thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pixgrab/screens.h"
#include "tvl_capture_encode/image.h"
#include "tvl_models/recording_answers.h"
#include "tvl_models/recording_config.h"
#include "tvl_models/region.h"

namespace tavrel_lib::capture::scap_wrapper {
class MonitorRegistry;
}

namespace tavrel_lib::capture::gif {

// Where the capture overlay is: the scale factor and origin (points) of its
// monitor, and the monitor's id when the overlay chose one.
struct OverlayPlace {
  double scale = 1.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<std::uint32_t> monitor_id;
};

struct RecorderPorts {
  // The program's monitors; none before they are set up.
  std::function<std::shared_ptr<scap_wrapper::MonitorRegistry>()> registry;
  // The overlay's capture session; none when no overlay capture is open.
  std::function<std::optional<OverlayPlace>()> overlay;
  std::function<std::expected<std::filesystem::path, std::string>()> captures_dir;
  // After a start: the focus given back to the application in front before
  // the overlay, the overlay kept out of the frames. Unset: nothing.
  std::function<void()> after_start;
  // The GIF editor opened on the file still being encoded; its label.
  std::function<std::expected<std::string, std::string>(const std::string& path, std::uint32_t width,
                                                        std::uint32_t height)>
      open_editor;
  // An event to every page (payload JSON).
  std::function<void(std::string_view event, std::string payload)> emit;
  // Runs work on the blocking pool. Unset: a thread of its own, joined by
  // the recorder's end.
  std::function<void(std::function<void()>)> blocking;
  std::function<std::chrono::system_clock::time_point()> wall = std::chrono::system_clock::now;
};

using tvl_models::GifRecordingResult;
using tvl_models::GifRecordingStatus;
// Their JSON as the pages and the hot key's event read them.
std::string to_json_text(const GifRecordingStatus& status);
std::string to_json_text(const GifRecordingResult& result);

// The event sent when a recording reaches its frame limit (payload: the
// limit), and when a frame cannot be written (payload: the error's text);
// after either, no further frame is written.
inline constexpr std::string_view kMaxFramesEvent = "gif-recording-max-frames";
inline constexpr std::string_view kRecordingFailedEvent = "gif-recording-failed";

// The recorded position of `pointer` (points of the desktop) in pixels of
// the monitor at `origin`: (pointer − origin) × scale, each step rounded
// half away from zero and held to 32 bits.
std::pair<std::int32_t, std::int32_t> pointer_in_monitor(double pointer_x, double pointer_y, std::int32_t origin_x,
                                                         std::int32_t origin_y, double scale);

// A click as the recording keeps it: when (recorded time) and where
// (pixels of the monitor); `drawn` once a frame has taken it.
struct GifClick {
  std::uint64_t elapsed_ms = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool drawn = false;
};

// What the frame step draws into one captured image.
struct FrameLook {
  std::uint32_t output_width = 1;
  std::uint32_t output_height = 1;
  // The recorded rectangle in pixels of the monitor: x, y, width, height.
  std::array<std::uint32_t, 4> region{0, 0, 1, 1};
  double scale = 1.0;
  // The clicks, oldest first; those of the last 500 ms get a ring, and
  // one no frame has taken yet gets its first ring however late this
  // frame comes.
  std::span<const GifClick> clicks;
  std::uint64_t now_ms = 0;
  // Where the pointer is, in pixels of the monitor; none: no pointer.
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
  // The pointer's own picture, laid over the frame with its hot spot on
  // the pointer; none: the drawn arrow.
  const pixgrab::CursorImage* cursor = nullptr;
};

// A captured image (RGBA) as a frame of the recording: resampled to the
// output size when it differs, a ring for every recent click, the pointer
// (its picture, else an arrow) on top.
tvl_capture_encode::RgbaImage render_frame(pixgrab::Image image, const FrameLook& look);

class GifRecorder : public std::enable_shared_from_this<GifRecorder> {
 public:
  explicit GifRecorder(RecorderPorts ports);
  // Cancels a recording still running and waits for every thread and
  // encoding the recorder started.
  ~GifRecorder();
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;

  // Starts recording `config.region` of the overlay's monitor. Errors: "No
  // capture session for GIF recording"; the monitor's or the captures
  // folder's text; "Create frames dir: " + the system's text; "Recording
  // already in progress" (the running recording untouched, no second
  // frames folder left). The region is remembered whatever the outcome.
  std::expected<void, std::string> start(const tvl_models::RecordingConfig& config);
  // "No recording session" without one.
  std::expected<GifRecordingStatus, std::string> toggle_pause();
  std::expected<GifRecordingStatus, std::string> status() const;
  // A mouse button went down: the pointer's place is recorded for a ring
  // when the recording runs, highlights clicks and is not paused. Only tries
  // the lock: the input listener never waits for a recording.
  void record_click();
  // Drops the recording and its frames folder unless a stop is handing it
  // to its encoder; the threads end by themselves.
  void cancel_on_window_close();
  // The same, then waits for the threads.
  void cancel();
  // Waits for the threads of the recordings before.
  void join_workers();
  // Ends the recording: the frames captured so far are written, the GIF
  // editor opens on the output "recording_<ms>.gif" in the captures folder,
  // and the encoding runs on the blocking pool, announced by
  // "recording-encoding-ready" or "recording-encoding-failed" (never ready
  // after a cancel). Errors: "GIF stop already in progress"; "No recording
  // session"; the captures folder's or the editor's text (the recording is
  // then discarded).
  std::expected<GifRecordingResult, std::string> stop();
  // Asks the encoding of `path` to stop at its next frame; false when no
  // encoding of that path runs.
  bool cancel_encoding(std::string_view path);

  std::optional<tvl_models::Region> last_region() const;
  void set_pending_open(bool pending);
  // The pending flag, cleared in the same step.
  bool take_pending_open();

  // The program stops: the recording is cancelled and every encoding asked
  // to stop; then waits for them.
  void shutdown();

  // What the recorder and its threads share; opaque outside it.
  struct State;

 private:
  void encode_task(std::string path);
  void post(std::function<void()> work);
  const RecorderPorts ports_;
  const std::unique_ptr<State> state_;
};

}  // namespace tavrel_lib::capture::gif
