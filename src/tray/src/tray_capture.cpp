#include "tavrel_lib/tray/tray_capture.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "tavrel_lib/tray/tray_handler.h"
#include "tavrel_lib/tray/tray_slots.h"
#include "tvl_db/settings.h"

namespace tavrel_lib::tray::capture {
namespace {

constexpr std::string_view kTrayCaptureTarget = "tavrel_lib::tray::handler";

struct OverlayKind {
  std::string_view log_line;
  std::string_view event;
  std::string_view failure;
  std::optional<bool> skip_background;
};

OverlayKind kind_of(Overlay kind) {
  switch (kind) {
    case Overlay::Region:
      return {"[Tray] Starting region screenshot", "tray-start-region", "[Tray] Region screenshot failed: ", {}};
    case Overlay::Window:
      return {"[Tray] Starting window screenshot", "tray-start-window", "[Tray] Window screenshot failed: ", {}};
    case Overlay::Scroll:
      return {"[Tray] Starting scroll screenshot", "tray-start-scroll", "[Tray] Scroll screenshot failed: ", true};
  }
  return {};
}

// A capture item this build cannot serve: logged, and said to the user,
// who clicked for something to happen.
void not_available(shell::App& app, std::string_view action, std::string UnavailableTexts::*said) {
  orvane_utils::log::info(kTrayCaptureTarget, "[Tray] {} not available yet", action);
  handler::tell_user(app, handler::get_unavailable_texts(app).*said);
}

constexpr auto kCapture = &UnavailableTexts::capture;
constexpr auto kRecording = &UnavailableTexts::recording;

}  // namespace

void start_overlay(shell::App& app, Overlay kind) {
  const auto k = kind_of(kind);
  orvane_utils::log::info(kTrayCaptureTarget, "{}", k.log_line);
  const auto slots = tray::slots_of(app);
  if (!slots->start_capture) return not_available(app, k.event, kCapture);
  app.runtime().spawn([&app, slots, k] {
    if (auto started = slots->start_capture(app, k.skip_background); !started) {
      orvane_utils::log::error(kTrayCaptureTarget, "{}{}", k.failure, started.error());
      return;
    }
    // The overlay made by this start may still be loading its page: the
    // mode waits until the page listens, or it opens in its default mode.
    app.emit_when_listened("capture", k.event, "null");
  });
}

void handle_gif_recording_start(shell::App& app) {
  orvane_utils::log::info(kTrayCaptureTarget, "[Tray] Starting GIF recording from tray");
  const auto slots = tray::slots_of(app);
  if (!slots->start_capture || !slots->set_pending_gif_open) return not_available(app, "GIF recording", kRecording);
  // Set before the task starts, so the capture window finds it when it
  // opens for this capture.
  slots->set_pending_gif_open(true);
  app.runtime().spawn([&app, slots] {
    if (auto started = slots->start_capture(app, std::nullopt); !started) {
      orvane_utils::log::error(kTrayCaptureTarget, "[Tray] start_capture for GIF failed: {}", started.error());
      slots->set_pending_gif_open(false);
      return;
    }
    app.emit_when_listened("capture", "tray-start-gif", "null");
  });
}

void handle_screenshot_delay(shell::App& app) {
  orvane_utils::log::info(kTrayCaptureTarget, "[Tray] Opening delayed screenshot countdown toast");
  const auto slots = tray::slots_of(app);
  if (slots->save_last_window_pid) slots->save_last_window_pid();
  if (slots->snapshot_capture_focus_now) slots->snapshot_capture_focus_now();
  if (!slots->show_toast) return not_available(app, "delayed screenshot", kCapture);
  app.runtime().spawn([&app, slots] {
    if (auto shown = slots->show_toast(app, "screenshot_delay"); !shown) {
      orvane_utils::log::error(kTrayCaptureTarget, "[Tray] Failed to show screenshot delay toast: {}", shown.error());
    }
  });
}

void handle_screenshot_fullscreen(shell::App& app) {
  orvane_utils::log::info(kTrayCaptureTarget, "[Tray] Starting fullscreen screenshot with editor");
  const auto slots = tray::slots_of(app);
  if (!slots->capture_fullscreen || !slots->open_editor_for) {
    return not_available(app, "fullscreen screenshot", kCapture);
  }
  app.runtime().spawn([&app, slots] {
    auto captured = slots->capture_fullscreen(app);
    if (!captured) {
      orvane_utils::log::error(kTrayCaptureTarget, "[Tray] Fullscreen screenshot failed: {}", captured.error());
      return;
    }
    // The picture is the person's: it stays where it was written, even when
    // no editor opens on it.
    if (auto opened = slots->open_editor_for(app, *captured); !opened) {
      orvane_utils::log::error(kTrayCaptureTarget, "[Tray] Failed to create editor window: {}", opened.error());
    }
  });
}

void open_empty_editor(shell::App& app, bool recording) {
  orvane_utils::log::info(
      kTrayCaptureTarget, "{}",
      recording ? "[Tray] Opening recording editor" : "[Tray] Opening screenshot editor");
  const auto slots = tray::slots_of(app);
  if (!slots->open_empty_editor) {
    return not_available(app, recording ? "recording editor" : "screenshot editor", recording ? kRecording : kCapture);
  }
  app.runtime().spawn([&app, slots, recording] {
    auto mode = recording ? std::optional<std::string>("recording") : std::nullopt;
    if (auto opened = slots->open_empty_editor(app, mode); !opened) {
      orvane_utils::log::error(kTrayCaptureTarget, "[Tray] Failed to open {} editor: {}",
                               recording ? "recording" : "screenshot", opened.error());
    }
  });
}

void handle_open_save_dir(shell::App& app, bool quick) {
  auto settings = app.state<tvl_db::Settings>();
  if (!settings) return;
  auto config = (*settings)->get_capture_config();
  if (!config) {
    orvane_utils::log::error(kTrayCaptureTarget, "[Tray] get_capture_config failed ({}): {}",
                             quick ? "open quick save folder" : "open auto save folder", config.error().text());
    handler::show_notification(app, handler::get_tray_texts(app).capture_config_unreadable);
    return;
  }
  const std::string path(
      orvane_utils::text::trim(quick ? config->save.quick_save.dir : config->save.auto_save.dir));
  if (path.empty()) return;
  const std::string_view kind = quick ? "quick" : "auto";
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) {
    orvane_utils::log::warn(kTrayCaptureTarget, "[Tray] {} save folder missing or not a directory: {}", kind, path);
    const auto texts = handler::get_tray_texts(app);
    handler::show_notification(app, quick ? texts.quick_save_dir_missing : texts.auto_save_dir_missing);
    return;
  }
  orvane_utils::log::info(kTrayCaptureTarget, "[Tray] Opening {} save folder: {}", kind, path);
  handler::open_path(app, path);
}

}  // namespace tavrel_lib::tray::capture
