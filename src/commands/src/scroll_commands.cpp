#include "tavrel_lib/commands/scroll_commands.h"

#include "shell/app.h"
#include "tavrel_lib/capture/scroll_capture.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tvl_models/region.h"
#include "tvl_models/scroll_capture.h"

namespace tavrel_lib::commands {
namespace {

using capture::scroll::ScrollCapture;

// Runs `act` on the capture; before the capture service made it there is
// nothing to act on.
template <typename Act>
auto on_capture(shell::App& app, Act act) -> decltype(act(std::declval<ScrollCapture&>())) {
  const auto capture = app.state<ScrollCapture>();
  if (!capture) return std::unexpected(std::string("Screen capture is not running"));
  return act(**capture);
}

}  // namespace

void bind_scroll_commands(Dispatcher& d) {
  using tvl_models::Region;
  using tvl_models::ScrollCaptureConfig;
  using tvl_models::ScrollDirection;
  must(bind_blocking_command(
      d, "start_scroll_capture", CommandKind::Async,
      [](shell::App* app, Region region, std::optional<bool> skip_restore, std::optional<ScrollDirection> direction,
         std::optional<std::string> target_app_name, std::optional<std::uint32_t> target_window_id) {
        return on_capture(*app, [&](ScrollCapture& c) {
          return c.start({region, skip_restore, direction, std::move(target_app_name), target_window_id});
        });
      },
      AppHandle{}, Arg<Region>{"region"}, OptArg<bool>{"skipRestore"}, OptArg<ScrollDirection>{"scrollDirection"},
      OptArg<std::string>{"targetAppName"}, OptArg<std::uint32_t>{"targetWindowId"}));
  must(bind_blocking_command(
      d, "start_scroll_capture_auto", CommandKind::Async,
      [](shell::App* app, ScrollCaptureConfig config) {
        return on_capture(*app, [&](ScrollCapture& c) { return c.start_auto(config); });
      },
      AppHandle{}, Arg<ScrollCaptureConfig>{"config"}));
  must(bind_blocking_command(
      d, "capture_scroll_next_frame", CommandKind::Async,
      [](shell::App* app) { return on_capture(*app, [](ScrollCapture& c) { return c.next_frame(); }); }, AppHandle{}));
  must(bind_blocking_command(
      d, "pop_scroll_last_frame", CommandKind::Async,
      [](shell::App* app) { return on_capture(*app, [](ScrollCapture& c) { return c.pop_last_frame(); }); }, AppHandle{}));
  must(bind_blocking_command(
      d, "stop_scroll_capture", CommandKind::Async,
      [](shell::App* app) { return on_capture(*app, [](ScrollCapture& c) { return c.stop_capture(); }); }, AppHandle{}));
  must(bind_command(
      d, "cancel_scroll_capture", CommandKind::Sync,
      [](shell::App* app) {
        return on_capture(*app, [](ScrollCapture& c) -> std::expected<void, std::string> {
          c.cancel();
          return {};
        });
      },
      AppHandle{}));
  must(bind_command(
      d, "set_scroll_auto", CommandKind::Sync,
      [](shell::App* app, bool enabled) {
        return on_capture(*app, [&](ScrollCapture& c) { return c.set_auto(enabled); });
      },
      AppHandle{}, Arg<bool>{"enabled"}));
  must(bind_command(
      d, "get_scroll_stitching_status", CommandKind::Sync,
      [](shell::App* app, const std::string& path) -> std::optional<std::string> {
        const auto capture = app->state<ScrollCapture>();
        if (!capture) return std::nullopt;
        return (*capture)->stitching_status(path);
      },
      AppHandle{}, Arg<std::string>{"path"}));
  must(bind_blocking_command(
      d, "analyze_scroll_region", CommandKind::Async,
      [](shell::App* app, Region region) {
        return on_capture(*app, [&](ScrollCapture& c) { return c.analyze_region(region); });
      },
      AppHandle{}, Arg<Region>{"region"}));
  // Its steps sleep and wait for key presses: a task on the blocking pool,
  // never the loop that answers the pages.
  must(bind_blocking_command(
      d, "auto_scroll_capture", CommandKind::Async,
      [](shell::App* app, ScrollCaptureConfig config) {
        return on_capture(*app, [&](ScrollCapture& c) { return c.auto_scroll_capture(config); });
      },
      AppHandle{}, Arg<ScrollCaptureConfig>{"config"}));
}

}  // namespace tavrel_lib::commands
