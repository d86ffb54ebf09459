// The screen recording's commands: start, pause, status, stop and cancel
// of a recording, the encoding's cancel, the GIF's length, its export and
// the export's save dialog. They reach the recorder the capture service
// manages on the application.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/dialogs.h"
#include "tavrel_lib/capture/capture_window.h"
#include "tavrel_lib/capture/gif_export.h"
#include "tavrel_lib/capture/gif_paths.h"
#include "tavrel_lib/capture/gif_recording.h"
#include "tavrel_lib/capture/save.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/recording_status.h"
#include "tvl_capture_encode/export_format.h"
#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_models/json/io.h"
#include "tvl_models/recording_answers.h"
#include "tvl_models/recording_config.h"

namespace tavrel_lib::commands {
namespace {

using capture::gif::GifRecorder;
constexpr std::string_view kNotRunning = "Screen capture is not running";

// The ffmpeg the exports and the check share: a find is kept for the life
// of the process, a miss looked for again next time.
capture::gif_export::FfmpegLocator& ffmpeg() {
  static capture::gif_export::FfmpegLocator locator;
  return locator;
}

template <typename Act>
auto on_recorder(shell::App& app, Act act) -> decltype(act(std::declval<GifRecorder&>())) {
  const auto recorder = app.state<GifRecorder>();
  if (!recorder) return std::unexpected(std::string(kNotRunning));
  return act(**recorder);
}

std::expected<std::filesystem::path, std::string> captures_dir() {
  return capture::save::program_environment().captures_dir();
}

std::expected<tvl_models::GifEditResult, std::string> export_gif(const nlohmann::json& value) {
  auto req = tvl_models::ExportGifRequest::from_value(value);
  if (!req) return std::unexpected(fmt::format("invalid args `req` for command `export_gif_as`: {}", req.error().text()));
  auto dir = captures_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto input = capture::gif::allowed_input(req->input_path, *dir, "Path not under captures or home");
  if (!input) return std::unexpected(std::move(input.error()));
  if (req->format == tvl_models::ExportFormat::kMp4 && !ffmpeg().find()) {
    return std::unexpected(std::string("ffmpeg-not-found"));
  }
  capture::gif_export::ExportJob job{.input = std::move(*input), .output = std::nullopt, .request = *req};
  if (req->output_path) {
    auto output = capture::gif_export::resolve_output_path(*req->output_path, req->format, *dir);
    if (!output) return std::unexpected(std::move(output.error()));
    job.output = std::move(*output);
  }
  auto written = capture::gif_export::export_gif_as(job, *dir, ffmpeg());
  if (!written) return std::unexpected(std::move(written.error()));
  return tvl_models::GifEditResult{written->string()};
}

}  // namespace

void bind_recording_commands(Dispatcher& d) {
  // Start and stop wait for the threads of the recording before (at most
  // one capture), so they run off the main thread.
  must(bind_blocking_command(
      d, "start_gif_recording", CommandKind::Sync,
      [](shell::App* app, const nlohmann::json& value) -> std::expected<void, std::string> {
        auto config = tvl_models::RecordingConfig::from_value(value);
        if (!config) {
          return std::unexpected(
              fmt::format("invalid args `config` for command `start_gif_recording`: {}", config.error().text()));
        }
        return on_recorder(*app, [&](GifRecorder& r) { return r.start(*config); });
      },
      AppHandle{}, Arg<nlohmann::json>{"config"}));
  must(bind_blocking_command(
      d, "stop_gif_recording", CommandKind::Async,
      [](shell::App* app) { return on_recorder(*app, [](GifRecorder& r) { return r.stop(); }); },
      AppHandle{}));
  must(bind_blocking_command(
      d, "cancel_gif_recording", CommandKind::Async,
      [](shell::App* app) {
        if (const auto recorder = app->state<GifRecorder>()) (*recorder)->cancel();
      },
      AppHandle{}));
  must(bind_command(
      d, "toggle_gif_recording_pause", CommandKind::Sync,
      [](shell::App* app) {
        return on_recorder(*app, [](GifRecorder& r) { return r.toggle_pause(); });
      },
      AppHandle{}));
  must(bind_command(
      d, "get_gif_recording_status", CommandKind::Sync,
      [](shell::App* app) { return on_recorder(*app, [](GifRecorder& r) { return r.status(); }); },
      AppHandle{}));
  must(bind_command(
      d, "get_last_gif_region", CommandKind::Sync,
      [](shell::App* app) -> std::optional<tvl_models::Region> {
        const auto recorder = app->state<GifRecorder>();
        return recorder ? (*recorder)->last_region() : std::nullopt;
      },
      AppHandle{}));
  must(bind_command(
      d, "get_and_clear_pending_gif_open", CommandKind::Sync,
      [](shell::App* app) {
        const auto recorder = app->state<GifRecorder>();
        return recorder && (*recorder)->take_pending_open();
      },
      AppHandle{}));
  must(bind_command(
      d, "show_capture_window_for_gif", CommandKind::Sync,
      [](shell::App* app) -> std::expected<void, std::string> {
        const auto recorder = app->state<GifRecorder>();
        const auto overlay = app->state<capture::window::CaptureOverlay>();
        if (!recorder || !overlay) return std::unexpected(std::string(kNotRunning));
        (*recorder)->set_pending_open(true);
        if (auto shown = (*overlay)->start_capture(std::nullopt); !shown) {
          (*recorder)->set_pending_open(false);
          return std::unexpected(std::move(shown.error()));
        }
        app->emit_to("capture", "open-for-gif", "null");
        return {};
      },
      AppHandle{}));
  must(bind_command(
      d, "cancel_recording_encoding", CommandKind::Sync,
      [](shell::App* app, const std::string& path) {
        const auto recorder = app->state<GifRecorder>();
        return recorder && (*recorder)->cancel_encoding(path);
      },
      AppHandle{}, Arg<std::string>{"path"}));
  must(bind_blocking_command(d, "check_ffmpeg_available", CommandKind::Sync,
                             [] { return ffmpeg().find().has_value(); }));
  must(bind_blocking_command(
      d, "show_save_dialog_gif_export", CommandKind::Sync,
      [](shell::App* app, const std::string& label, const std::string& name,
         const std::optional<nlohmann::json>& format_value) -> std::expected<std::optional<std::string>, std::string> {
        std::optional<tvl_models::ExportFormat> format;
        if (format_value && !format_value->is_null()) {
          auto read = tvl_models::json::read_tree<tvl_models::ExportFormat>(*format_value);
          if (!read) {
            return std::unexpected(fmt::format("invalid args `format` for command `show_save_dialog_gif_export`: {}",
                                               read.error().text()));
          }
          format = *read;
        }
        const auto filter = tvl_capture_encode::save_dialog_filter(format);
        shell::FileDialogOptions options;
        options.file_name = name;
        // Opened where exports are allowed to go, not in the program's
        // working folder.
        if (auto dir = captures_dir()) options.folder = *dir;
        shell::FileFilter offered{std::string(filter.name), {}};
        for (const auto extension : filter.extensions) offered.extensions.emplace_back(extension);
        options.filters = {std::move(offered)};
        const auto window = app->window(label);
        const bool on_top = window && (*window)->always_on_top();
        if (on_top) (*window)->set_always_on_top(false);
        auto path = app->dialogs().save(options);
        if (on_top) (*window)->set_always_on_top(true);
        if (!path) return std::optional<std::string>{};
        return std::optional<std::string>(path->string());
      },
      AppHandle{}, WindowLabel{}, Arg<std::string>{"defaultName"}, OptArg<nlohmann::json>{"format"}));
  must(bind_blocking_command(
      d, "get_gif_duration", CommandKind::Sync,
      [](const std::string& input_path) -> std::expected<float, std::string> {
        auto dir = captures_dir();
        if (!dir) return std::unexpected(std::move(dir.error()));
        auto input = capture::gif::allowed_input(input_path, *dir, "Path is not under captures or home directory");
        if (!input) return std::unexpected(std::move(input.error()));
        return tvl_capture_encode::gif_codec::gif_total_duration_sec(*input);
      },
      Arg<std::string>{"inputPath"}));
  must(bind_blocking_command(d, "export_gif_as", CommandKind::Async, export_gif, Arg<nlohmann::json>{"req"}));
  bind_gif_edit_commands(d);
}

}  // namespace tavrel_lib::commands
