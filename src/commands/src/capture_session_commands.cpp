#include "tavrel_lib/commands/capture_session_commands.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/capture/capture_files.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/capture_window.h"
#include "tavrel_lib/capture/capture_windows.h"
#include "tavrel_lib/capture/colour_picker.h"
#include "tavrel_lib/capture/gif_recording.h"
#include "tavrel_lib/capture/session.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tvl_models/monitor_info.h"
#include "tvl_models/region.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kPerfTarget = "tavrel_lib::commands::capture";
constexpr std::string_view kBasicTarget = "tavrel_lib::capture::basic";
constexpr std::string_view kWindowTarget = "tavrel_lib::capture::window";
constexpr std::size_t kLongestReport = 4096;

using capture::session::CaptureState;
using capture::window::CaptureOverlay;

// Runs `act` on the overlay when the capture service made one; the window
// commands answer null either way, their bodies log what goes wrong.
template <typename Act>
void with_overlay(shell::App& app, Act act) {
  if (const auto overlay = app.state<CaptureOverlay>()) act(**overlay);
}

// At most `kLongestReport` bytes, cut before a character that would not
// fit whole.
std::string report_text(const std::string& payload) {
  if (payload.size() <= kLongestReport) return payload;
  std::size_t cut = kLongestReport;
  while (cut > 0 && (static_cast<unsigned char>(payload[cut]) & 0xC0) == 0x80) --cut;
  return payload.substr(0, cut) + "...(truncated)";
}

// Runs `act` on the overlay; without the capture service there is no
// capture to start or take from.
template <typename Act>
auto on_overlay(shell::App& app, Act act) -> decltype(act(std::declval<CaptureOverlay&>())) {
  const auto overlay = app.state<CaptureOverlay>();
  if (!overlay) return std::unexpected(std::string("Screen capture is not running"));
  return act(**overlay);
}

// Runs `act` on the editors and pins; before the capture service made them
// there are none to open.
template <typename Act>
auto on_windows(shell::App& app, Act act) -> decltype(act(std::declval<capture::CaptureWindows&>())) {
  const auto windows = app.state<capture::CaptureWindows>();
  if (!windows) return std::unexpected(std::string("Screen capture is not running"));
  return act(**windows);
}

// The same for the commands about one window, which answer null either way.
template <typename Act>
void with_windows(shell::App& app, Act act) {
  if (const auto windows = app.state<capture::CaptureWindows>()) act(**windows);
}

void bind_editor_and_pin_commands(Dispatcher& dispatcher) {
  using capture::CaptureWindows;
  // They wait for the overlay to go and for the shell to build: on the
  // blocking pool.
  must(bind_blocking_command(
      dispatcher, "create_editor_window", CommandKind::Async,
      [](shell::App* app, std::string path, std::uint32_t width, std::uint32_t height, std::optional<std::int32_t> x,
         std::optional<std::int32_t> y, std::optional<bool> pending, std::optional<bool> session_crop) {
        return text_answer(on_windows(*app, [&](CaptureWindows& w) {
          return w.create_editor_window({std::move(path), width, height, x, y, pending, session_crop});
        }));
      },
      AppHandle{}, Arg<std::string>{"imagePath"}, Arg<std::uint32_t>{"width"}, Arg<std::uint32_t>{"height"},
      OptArg<std::int32_t>{"x"}, OptArg<std::int32_t>{"y"}, OptArg<bool>{"pending"}, OptArg<bool>{"sessionCrop"}));
  must(bind_blocking_command(
      dispatcher, "open_editor_window_empty", CommandKind::Async,
      [](shell::App* app, std::optional<std::string> mode) {
        return text_answer(on_windows(*app, [&](CaptureWindows& w) { return w.open_editor_window_empty(mode); }));
      },
      AppHandle{}, OptArg<std::string>{"mode"}));
  must(bind_command(
      dispatcher, "focus_editor_window", CommandKind::Sync,
      [](shell::App* app, const std::string& label) {
        with_windows(*app, [&](CaptureWindows& w) { w.focus_editor_window(label); });
      },
      AppHandle{}, Arg<std::string>{"label"}));
  // The editor's menu is its page's own here: nothing to set.
  must(bind_command(
      dispatcher, "set_editor_window_menu", CommandKind::Sync, [](shell::App*, const std::string&) {}, AppHandle{},
      Arg<std::string>{"label"}));
  must(bind_command(
      dispatcher, "close_editor_window", CommandKind::Sync,
      [](shell::App* app, const std::string& label) {
        with_windows(*app, [&](CaptureWindows& w) { w.close_editor_window(label); });
      },
      AppHandle{}, Arg<std::string>{"label"}));
  must(bind_blocking_command(
      dispatcher, "create_pin_window", CommandKind::Async,
      [](shell::App* app, std::string path, std::uint32_t width, std::uint32_t height, std::optional<std::int32_t> x,
         std::optional<std::int32_t> y, std::optional<std::string> original) {
        return text_answer(on_windows(*app, [&](CaptureWindows& w) {
          return w.create_pin_window({std::move(path), width, height, x, y, std::move(original)});
        }));
      },
      AppHandle{}, Arg<std::string>{"imagePath"}, Arg<std::uint32_t>{"width"}, Arg<std::uint32_t>{"height"},
      OptArg<std::int32_t>{"x"}, OptArg<std::int32_t>{"y"}, OptArg<std::string>{"originalPath"}));
  must(bind_blocking_command(
      dispatcher, "create_text_pin_window", CommandKind::Async,
      [](shell::App* app, std::string text, std::optional<std::int32_t> x, std::optional<std::int32_t> y,
         std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
        return text_answer(on_windows(*app, [&](CaptureWindows& w) {
          return w.create_text_pin_window(std::move(text), x, y, width, height);
        }));
      },
      AppHandle{}, Arg<std::string>{"text"}, OptArg<std::int32_t>{"regionX"}, OptArg<std::int32_t>{"regionY"},
      OptArg<std::uint32_t>{"regionW"}, OptArg<std::uint32_t>{"regionH"}));
  must(bind_command(
      dispatcher, "get_pin_text_content", CommandKind::Sync,
      [](shell::App* app, const std::string& label) -> std::optional<std::string> {
        const auto windows = app->state<CaptureWindows>();
        if (!windows) return std::nullopt;
        return (*windows)->get_pin_text_content(label);
      },
      AppHandle{}, Arg<std::string>{"label"}));
  must(bind_command(
      dispatcher, "set_pin_window_always_on_top", CommandKind::Async,
      [](shell::App* app, const std::string& label, bool on_top) {
        return on_windows(*app, [&](CaptureWindows& w) { return w.set_pin_window_always_on_top(label, on_top); });
      },
      AppHandle{}, Arg<std::string>{"label"}, Arg<bool>{"alwaysOnTop"}));
  must(bind_command(
      dispatcher, "close_pin_window", CommandKind::Sync,
      [](shell::App* app, const std::string& label) {
        with_windows(*app, [&](CaptureWindows& w) { w.close_pin_window(label); });
      },
      AppHandle{}, Arg<std::string>{"label"}));
}

std::expected<std::vector<tvl_models::MonitorInfo>, std::string> get_monitors(shell::App& app) {
  orvane_utils::log::info(kBasicTarget, "[Capture] get_monitors called");
  const auto registry = app.state<capture::scap_wrapper::MonitorRegistry>();
  if (!registry) return std::vector<tvl_models::MonitorInfo>{};
  const auto monitors = (*registry)->get_monitors_cached();
  if (!monitors) {
    orvane_utils::log::error(kBasicTarget, "[Capture] {}", monitors.error());
    return std::unexpected(monitors.error());
  }
  orvane_utils::log::info(kBasicTarget, "[Capture] Found {} monitors", monitors->size());
  std::vector<tvl_models::MonitorInfo> out;
  for (const auto& m : *monitors) {
    out.push_back({.id = m.id,
                   .name = m.name,
                   .x = m.x,
                   .y = m.y,
                   .width = m.width,
                   .height = m.height,
                   .scale_factor = m.scale_factor,
                   .is_primary = m.is_primary});
  }
  return out;
}

}  // namespace

namespace {

void bind_colour_picker_commands(Dispatcher& dispatcher) {
  using capture::color_picker::ColourPicker;
  const auto picker = [](shell::App& app) {
    const auto found = app.state<ColourPicker>();
    return found ? *found : nullptr;
  };
  must(bind_command(
      dispatcher, "start_color_picker", CommandKind::Sync,
      [picker](shell::App* app) -> std::expected<void, std::string> {
        const auto p = picker(*app);
        if (!p) return std::unexpected(std::string("Screen capture is not running"));
        return p->start_color_picker();
      },
      AppHandle{}));
  must(bind_command(
      dispatcher, "stop_color_picker", CommandKind::Sync,
      [picker](shell::App* app) {
        if (const auto p = picker(*app)) p->stop_color_picker();
      },
      AppHandle{}));
  // One capture of the display: on the blocking pool.
  must(bind_blocking_command(
      dispatcher, "get_pixel_color", CommandKind::Sync,
      [picker](shell::App* app) -> TextAnswer {
        const auto p = picker(*app);
        if (!p) return std::unexpected(Refusal{"Screen capture is not running"});
        return text_answer(p->get_pixel_color());
      },
      AppHandle{}));
}

}  // namespace

void bind_capture_session_commands(Dispatcher& dispatcher) {
  bind_editor_and_pin_commands(dispatcher);
  bind_colour_picker_commands(dispatcher);
  must(bind_command(
      dispatcher, "get_capture_bg_http_port", CommandKind::Sync,
      [](shell::App* app) -> std::uint16_t {
        const auto state = app->state<CaptureState>();
        return state ? (*state)->bg_http_port() : 0;
      },
      AppHandle{}));
  must(bind_command(
      dispatcher, "capture_perf_report", CommandKind::Sync,
      [](const std::string& payload) {
        orvane_utils::log::info(kPerfTarget, "[CapturePerf] frontend {}", report_text(payload));
      },
      Arg<std::string>{"payload"}));
  must(bind_command(dispatcher, "post_capture_background_shared", CommandKind::Async,
                    []() -> std::expected<void, std::string> {
                      return std::unexpected(std::string("shared buffer unsupported on this platform"));
                    }));
  must(bind_blocking_command(
      dispatcher, "get_monitors", CommandKind::Sync, [](shell::App* app) { return get_monitors(*app); },
      AppHandle{}));
  // The pixels as a byte answer: a JSON array of a monitor's bytes would be
  // several times their size in text.
  must(bind_command(
      dispatcher, "take_capture_background_rgba", CommandKind::Sync,
      [](shell::App* app, std::uint64_t token) -> std::expected<BytesAnswer, std::string> {
        const auto state = app->state<CaptureState>();
        if (!state) return std::unexpected(std::string("No capture background in memory"));
        const auto start = std::chrono::steady_clock::now();
        auto taken = (*state)->take_capture_background_bytes(token, shell::kBytesAnswer);
        if (!taken) return std::unexpected(std::move(taken.error()));
        orvane_utils::log::info(kWindowTarget,
                                "[CapturePerf] phase=memory_ipc_take token={} {}x{} bytes={}KB elapsed={:.2f}ms", token,
                                taken->width, taken->height, (taken->bytes.size() - shell::kBytesAnswer.size()) / 1024,
                                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return BytesAnswer{std::move(taken->bytes)};
      },
      AppHandle{}, Arg<std::uint64_t>{"token"}));
  must(bind_command(
      dispatcher, "show_capture_window", CommandKind::Sync,
      [](shell::App* app) { with_overlay(*app, [](CaptureOverlay& o) { o.show_capture_window(); }); }, AppHandle{}));
  must(bind_command(
      dispatcher, "restore_capture_window_level", CommandKind::Sync,
      [](shell::App* app) { with_overlay(*app, [](CaptureOverlay& o) { o.restore_capture_window_level(); }); },
      AppHandle{}));
  must(bind_command(
      dispatcher, "prepare_capture_window", CommandKind::Sync,
      [](shell::App* app, std::optional<bool> restore) {
        with_overlay(*app, [&](CaptureOverlay& o) { o.prepare_capture_window(restore); });
      },
      AppHandle{}, OptArg<bool>{"restore"}));
  must(bind_command(
      dispatcher, "close_capture_window", CommandKind::Sync,
      [](shell::App* app, std::optional<bool> restore) {
        with_overlay(*app, [&](CaptureOverlay& o) { o.close_capture_window(restore); });
        // A recording made over the overlay goes with it.
        if (const auto recorder = app->state<capture::gif::GifRecorder>()) (*recorder)->cancel_on_window_close();
      },
      AppHandle{}, OptArg<bool>{"restore"}));
  // Starts wait on the display (and the countdown's on its toast): on the
  // blocking pool.
  must(bind_blocking_command(
      dispatcher, "start_capture", CommandKind::Async,
      [](shell::App* app, std::optional<bool> skip) {
        return on_overlay(*app, [&](CaptureOverlay& o) { return o.start_capture(skip); });
      },
      AppHandle{}, OptArg<bool>{"skipBackground"}));
  must(bind_blocking_command(
      dispatcher, "tray_delayed_capture_after_countdown", CommandKind::Async,
      [](shell::App* app) { return on_overlay(*app, [](CaptureOverlay& o) { return o.start_capture_after_countdown(); }); },
      AppHandle{}));
  must(bind_command(
      dispatcher, "hide_capture_window", CommandKind::Sync,
      [](shell::App* app, std::optional<bool> restore) {
        with_overlay(*app, [&](CaptureOverlay& o) { o.hide_capture_window(restore.value_or(false)); });
      },
      AppHandle{}, OptArg<bool>{"restore"}));
  must(bind_command(
      dispatcher, "focus_capture_overlay", CommandKind::Sync,
      [](shell::App* app) { with_overlay(*app, [](CaptureOverlay& o) { o.focus_capture_overlay(); }); }, AppHandle{}));
  // Reads files and may capture the screen again: on the blocking pool.
  must(bind_blocking_command(
      dispatcher, "capture_and_crop", CommandKind::Sync,
      [](shell::App* app, const tvl_models::Region& region) {
        return on_overlay(*app, [&](CaptureOverlay& o) -> std::expected<capture::basic::CaptureResult, std::string> {
          auto crop = o.capture_and_crop(region);
          if (!crop) return std::unexpected(std::move(crop.error()));
          return capture::basic::CaptureResult{crop->width, crop->height, std::move(crop->path)};
        });
      },
      AppHandle{}, Arg<tvl_models::Region>{"region"}));
  must(bind_command(
      dispatcher, "quick_capture_copy", CommandKind::Sync,
      [](shell::App* app, const tvl_models::Region& region) {
        return on_overlay(*app, [&](CaptureOverlay& o) { return o.quick_capture_copy(region); });
      },
      AppHandle{}, Arg<tvl_models::Region>{"region"}));
  // The recapture waits on the display: on the blocking pool.
  must(bind_blocking_command(
      dispatcher, "check_capture_follow_monitor", CommandKind::Sync,
      [](shell::App* app) { with_overlay(*app, [](CaptureOverlay& o) { o.check_capture_follow_monitor(); }); },
      AppHandle{}));
  must(bind_command(
      dispatcher, "set_capture_monitor_follow_suspended", CommandKind::Sync,
      [](shell::App* app, bool suspended) {
        if (const auto state = app->state<CaptureState>()) (*state)->set_follow_suspended(suspended);
      },
      AppHandle{}, Arg<bool>{"suspended"}));
}

}  // namespace tavrel_lib::commands
