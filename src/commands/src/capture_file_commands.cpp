#include "tavrel_lib/commands/capture_file_commands.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "orvane_utils/log.h"
#include "pasteboard/pasteboard.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "tavrel_lib/capture/background_files.h"
#include "tavrel_lib/capture/background_thumbnail.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tvl_models/background_config.h"
#include "tvl_models/region.h"

namespace tavrel_lib::commands {
namespace {

namespace save = capture::save;
using capture::scap_wrapper::MonitorRegistry;

constexpr std::string_view kCommandTarget = "tavrel_lib::commands::capture";

const std::vector<shell::FileFilter> kSaveFilters = {
    {"PNG Image", {"png"}}, {"JPEG Image", {"jpg", "jpeg"}}, {"WebP Image", {"webp"}}};
const std::vector<shell::FileFilter> kOpenFilters = {{"Images", {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"}}};

std::expected<std::shared_ptr<MonitorRegistry>, std::string> registry_of(shell::App& app) {
  const auto registry = app.state<MonitorRegistry>();
  if (!registry) return std::unexpected(std::string("Failed to get monitors: the monitors are not set up yet"));
  return *registry;
}

// A capture over the program's monitor registry.
template <typename Capture>
std::expected<capture::basic::CaptureResult, std::string> captured(shell::App& app, Capture capture) {
  const auto registry = registry_of(app);
  if (!registry) return std::unexpected(registry.error());
  return capture(**registry);
}

std::optional<std::string> chosen(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path->string();
}

std::optional<std::string> open_image(shell::App& app) {
  shell::FileDialogOptions options;
  options.filters = kOpenFilters;
  const auto paths = app.dialogs().open(options);
  if (!paths || paths->empty()) return std::nullopt;
  return paths->front().string();
}

}  // namespace

CaptureFileCommandPorts program_capture_file_ports() {
  CaptureFileCommandPorts ports;
  ports.environment = save::program_environment();
  ports.files.captures_dir = ports.environment.captures_dir;
  ports.thumbnail_folder = capture::background_thumbnail::program_thumbnail_folder;
  ports.clipboard = [](shell::App& app) -> std::shared_ptr<pasteboard::Pasteboard> {
    const auto engine = app.state<keyboard::Engine>();
    return engine ? (*engine)->clipboard_board() : nullptr;
  };
  return ports;
}

void bind_capture_file_commands(Dispatcher& dispatcher) { bind_capture_file_commands(dispatcher, program_capture_file_ports()); }

void bind_capture_file_commands(Dispatcher& d, CaptureFileCommandPorts ports) {
  if (!ports.environment.temp_dir || !ports.environment.captures_dir || !ports.files.captures_dir ||
      !ports.thumbnail_folder || !ports.clipboard) {
    throw std::invalid_argument("the capture file commands need every port");
  }
  const auto p = std::make_shared<const CaptureFileCommandPorts>(std::move(ports));
  const save::Environment* env = &p->environment;

  // Captures to files: they wait on the display.
  must(bind_blocking_command(
      d, "capture_monitor", CommandKind::Sync,
      [p](shell::App* app, std::uint32_t id) {
        return captured(*app, [&](MonitorRegistry& r) { return capture::basic::capture_monitor(r, id, p->files); });
      },
      AppHandle{}, Arg<std::uint32_t>{"monitorId"}));
  must(bind_blocking_command(
      d, "capture_fullscreen", CommandKind::Sync,
      [p](shell::App* app) {
        return captured(*app, [&](MonitorRegistry& r) { return capture::basic::capture_fullscreen(r, p->files); });
      },
      AppHandle{}));
  must(bind_blocking_command(
      d, "capture_region", CommandKind::Sync,
      [p](shell::App* app, const nlohmann::json& value) -> std::expected<capture::basic::CaptureResult, std::string> {
        const auto region = tvl_models::Region::from_value(value);
        if (!region) return std::unexpected(fmt::format("invalid args `region` for command `capture_region`: {}", region.error().text()));
        return captured(*app, [&](MonitorRegistry& r) { return capture::basic::capture_region(r, *region, p->files); });
      },
      AppHandle{}, Arg<nlohmann::json>{"region"}));
  must(bind_blocking_command(
      d, "capture_window", CommandKind::Sync,
      [p](shell::App* app, std::uint32_t id) {
        return captured(*app, [&](MonitorRegistry& r) { return capture::basic::capture_window(r, id, p->files); });
      },
      AppHandle{}, Arg<std::uint32_t>{"windowId"}));

  // The base64 writers.
  must(bind_command(
      d, "save_code_image", CommandKind::Sync,
      [env](const std::string& base64, std::uint32_t width, std::uint32_t height) {
        return save::save_code_image(*env, base64, width, height);
      },
      Arg<std::string>{"base64"}, Arg<std::uint32_t>{"width"}, Arg<std::uint32_t>{"height"}));
  must(bind_command(
      d, "save_temp_screenshot_base64", CommandKind::Sync,
      [env](const std::string& base64) { return text_answer(save::save_temp_screenshot_base64(*env, base64)); },
      Arg<std::string>{"base64"}));
  must(bind_command(
      d, "write_temp_image_from_base64", CommandKind::Sync,
      [env](shell::App*, const std::string& base64) { return text_answer(save::write_temp_image_from_base64(*env, base64)); },
      AppHandle{}, Arg<std::string>{"base64"}));
  must(bind_command(
      d, "save_screenshot_base64", CommandKind::Sync,
      [env](const std::string& base64, const std::string& dest) { return save::save_screenshot_base64(*env, base64, dest); },
      Arg<std::string>{"base64"}, Arg<std::string>{"destPath"}));

  // Files re-encoded, copied, read and converted.
  must(bind_blocking_command(
      d, "save_screenshot", CommandKind::Sync,
      [env](const std::string& src, const std::string& dest, const std::optional<std::string>& format) {
        return save::save_screenshot(*env, src, dest, format);
      },
      Arg<std::string>{"srcPath"}, Arg<std::string>{"destPath"}, OptArg<std::string>{"format"}));
  must(bind_blocking_command(
      d, "copy_file_to_path", CommandKind::Sync,
      [env](const std::string& src, const std::string& dest) { return save::copy_file_to_path(*env, src, dest); },
      Arg<std::string>{"srcPath"}, Arg<std::string>{"destPath"}));
  must(bind_blocking_command(
      d, "read_image_thumbnail", CommandKind::Sync,
      [env](const std::string& path, std::uint32_t max) { return text_answer(save::read_image_thumbnail(*env, path, max)); },
      Arg<std::string>{"path"}, Arg<std::uint32_t>{"maxSize"}));
  must(bind_blocking_command(
      d, "read_image_thumbnail_png", CommandKind::Sync,
      [env](const std::string& path, std::uint32_t max) { return text_answer(save::read_image_thumbnail_png(*env, path, max)); },
      Arg<std::string>{"path"}, Arg<std::uint32_t>{"maxSize"}));
  must(bind_blocking_command(
      d, "read_image_as_png_base64", CommandKind::Sync,
      [env](const std::string& path) { return text_answer(save::read_image_as_png_base64(*env, path)); }, Arg<std::string>{"path"}));
  must(bind_blocking_command(
      d, "convert_image_to_png_file", CommandKind::Sync,
      [env](shell::App*, const std::string& path) { return text_answer(save::convert_image_to_png_file(*env, path)); },
      AppHandle{}, Arg<std::string>{"path"}));
  must(bind_blocking_command(
      d, "convert_image_to_thumbnail_file", CommandKind::Sync,
      [env](const std::string& path, std::uint32_t max, const std::optional<std::string>& format) {
        return text_answer(save::convert_image_to_thumbnail_file(*env, path, max, format));
      },
      Arg<std::string>{"path"}, Arg<std::uint32_t>{"maxSize"}, OptArg<std::string>{"format"}));

  // The clipboard.
  must(bind_blocking_command(
      d, "copy_image_to_clipboard", CommandKind::Sync,
      [p, env](shell::App* app, const std::string& path) {
        return save::copy_image_to_clipboard(*env, path, p->clipboard(*app).get());
      },
      AppHandle{}, Arg<std::string>{"path"}));
  must(bind_blocking_command(
      d, "copy_screenshot_to_clipboard", CommandKind::Sync,
      [p](shell::App* app, const std::string& base64) {
        return save::copy_screenshot_to_clipboard(base64, p->clipboard(*app).get());
      },
      AppHandle{}, Arg<std::string>{"base64"}));
  must(bind_command(
      d, "set_clipboard_text", CommandKind::Sync,
      [p](shell::App* app, const std::string& text) { return save::set_clipboard_text(text, p->clipboard(*app).get()); },
      AppHandle{}, Arg<std::string>{"text"}));

  // Folders and dialogs.
  must(bind_command(d, "get_download_dir", CommandKind::Sync, [] { return save::get_download_dir(); }));
  // The dialog must come above an always-on-top editor, which gets its
  // flag back once the dialog is closed.
  must(bind_blocking_command(
      d, "show_save_dialog", CommandKind::Sync,
      [](shell::App* app, const std::string& label, const std::string& name,
         const std::optional<std::string>& folder) -> std::optional<std::string> {
        const auto window = app->window(label);
        const bool on_top = window && (*window)->always_on_top();
        if (on_top) (*window)->set_always_on_top(false);
        shell::FileDialogOptions options;
        options.file_name = name;
        options.filters = kSaveFilters;
        std::error_code ec;
        if (folder && std::filesystem::is_directory(*folder, ec)) options.folder = *folder;
        auto path = chosen(app->dialogs().save(options));
        if (on_top) (*window)->set_always_on_top(true);
        return path;
      },
      AppHandle{}, WindowLabel{}, Arg<std::string>{"defaultName"}, OptArg<std::string>{"defaultDirectory"}));
  must(bind_blocking_command(
      d, "show_open_image_dialog", CommandKind::Sync, [](shell::App* app) { return open_image(*app); }, AppHandle{}));
  must(bind_blocking_command(
      d, "show_open_image_dialog_from_capture", CommandKind::Sync,
      [](shell::App* app) {
        if (const auto overlay = app->window("capture")) (*overlay)->set_always_on_top(false);
        return open_image(*app);
      },
      AppHandle{}));

  must(bind_blocking_command(
      d, "get_background_thumbnail_path", CommandKind::Sync,
      [p](const nlohmann::json& value, std::uint32_t size) -> TextAnswer {
        const auto config = tvl_models::BackgroundConfig::from_value(value);
        if (!config) {
          return std::unexpected(Refusal{fmt::format(
              "invalid args `config` for command `get_background_thumbnail_path`: {}", config.error().text())});
        }
        orvane_utils::log::info(kCommandTarget, "[Command] get_background_thumbnail_path called with size={}, preset_id={}",
                                size,
                                config->preset_id ? fmt::format("Some({})", nlohmann::json(*config->preset_id).dump())
                                                  : std::string("None"));
        auto path = capture::background_thumbnail::get_background_thumbnail_path(*config, size, p->thumbnail_folder);
        if (!path) return std::unexpected(Refusal{"Failed to generate thumbnail: " + path.error()});
        orvane_utils::log::info(kCommandTarget, "[Command] Generated thumbnail path: {}", *path);
        return text_answer(std::move(path));
      },
      Arg<nlohmann::json>{"config"}, Arg<std::uint32_t>{"size"}));
}

}  // namespace tavrel_lib::commands
