#include "tavrel_lib/commands/app_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "store_concern.h"
#include "tavrel_lib/updater/updater.h"
#include "shell/opener.h"
#include "tavrel_lib/app_reset/app_reset.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/machineid/machineid.h"
#include "tavrel_lib/paths/paths.h"
#include "tvl_db/settings.h"
#include "tvl_http/client.h"
#include "tvl_models/app_info.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kAppTarget = "tavrel_lib::commands::app";

tvl_models::PathInfo path_info() {
  auto info = app_paths_core::get_path_info(app_paths_core::AppPathsConfig{});
  return {std::move(info.app_data_dir), paths::get_db_path(), std::move(info.log_path),
          std::move(info.system_data_dir), std::move(info.system_local_data_dir), std::move(info.os)};
}

// The desktop's dark preference: GTK_THEME names a ":dark" variant, or the
// GTK settings file asks for the dark theme.
std::string system_theme() {
  if (const char* theme = std::getenv("GTK_THEME"); theme && std::string_view(theme).ends_with(":dark")) {
    return "dark";
  }
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME")) {
    config = std::filesystem::path(home) / ".config";
  }
  std::ifstream in(config / "gtk-3.0" / "settings.ini");
  for (std::string line; std::getline(in, line);) {
    std::erase(line, ' ');
    if (line == "gtk-application-prefer-dark-theme=1" || line == "gtk-application-prefer-dark-theme=true") {
      return "dark";
    }
  }
  return "light";
}

std::expected<std::filesystem::path, std::string> resolve_storage_location(std::string_view id) {
  const app_paths_core::AppPathsConfig config;
  if (id == "library") return std::filesystem::path(paths::get_db_path());
  if (id == "logs") return app_paths_core::get_log_dir(config).value_or("logs");
  if (id == "captures") {
    auto shell_dir = app_paths_core::get_shell_app_data_dir(config);
    if (!shell_dir) return std::unexpected(std::string("Cannot resolve captures directory"));
    return *shell_dir / config.captures_dir;
  }
  if (id == "temp") return app_paths_core::get_app_temp_dir(config);
  return std::unexpected("Unknown storage location: " + std::string(id));
}

// Regular files below `root`, not following links, up to 20,000 of them so
// that a huge or looping tree cannot stall the overview.
std::uint64_t directory_size(const std::filesystem::path& root) {
  constexpr std::size_t kMaxFiles = 20'000;
  std::uint64_t total = 0;
  std::size_t files = 0;
  std::vector<std::filesystem::path> stack{root};
  while (!stack.empty()) {
    const auto dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (files >= kMaxFiles) return total;
      std::error_code type_ec;
      const auto status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (std::filesystem::is_directory(status)) {
        stack.push_back(it->path());
      } else if (std::filesystem::is_regular_file(status)) {
        std::error_code size_ec;
        const auto size = it->file_size(size_ec);
        total += size_ec ? 0 : size;
        ++files;
      }
    }
  }
  return total;
}

tvl_models::DiagnosticsInfo storage_overview(const std::string& account, const std::string& version) {
  tvl_models::DiagnosticsInfo overview{"linux", version, account, std::nullopt, {}};
  if (const auto app_data = app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{})) {
    overview.app_data_dir = app_data->string();
  }
  for (const char* id : {"library", "logs", "captures", "temp"}) {
    auto path = resolve_storage_location(id);
    if (!path) continue;
    std::error_code ec;
    const bool exists = std::filesystem::exists(*path, ec) && !ec;
    overview.locations.push_back({id, path->string(), exists, exists ? directory_size(*path) : 0});
  }
  return overview;
}

std::expected<void, std::string> open_storage_location(std::string_view id) {
  orvane_utils::log::info(kAppTarget, "[Command] open_storage_location id={}", id);
  auto path = resolve_storage_location(id);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) {
    std::filesystem::create_directories(*path, ec);
    if (ec) return std::unexpected("Failed to create dir: " + ec.message());
  }
  // The desktop's opener shows the folder in the file manager.
  return shell::open_with_default_application(*path);
}

// A save dialog proposing `name` with the one filter `filter` over
// `extensions`; with no extension it lists every file.
shell::FileDialogOptions save_options(const std::string& name, const std::string& filter,
                                      const std::vector<std::string>& extensions) {
  shell::FileDialogOptions options;
  options.file_name = name;
  if (!extensions.empty()) options.filters = {{filter, extensions}};
  return options;
}

std::expected<bool, std::string> save_file_dialog(shell::App& app, const std::string& default_name,
                                                  const std::string& content, const std::string& filter,
                                                  const std::vector<std::string>& extensions) {
  auto chosen = app.dialogs().save(save_options(default_name, filter, extensions));
  if (!chosen) return false;
  std::ofstream out(*chosen, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) return std::unexpected("Failed to write file: " + std::string(std::strerror(errno)));
  orvane_utils::log::info(kAppTarget, "[save_file_dialog] File saved to: {:?}", chosen->string());
  return true;
}

}  // namespace

std::atomic<bool>& backend_ready() {
  static std::atomic<bool> ready{false};
  return ready;
}

ImageSaveChoice image_save_choice(std::string_view url, std::string_view default_name) {
  std::string_view path = url.substr(0, url.find('?'));
  std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const auto dot = segment.rfind('.');
  std::string ext = orvane_utils::text::ascii_lower(dot == std::string_view::npos ? segment : segment.substr(dot + 1));
  if (ext.empty()) ext = "png";
  ImageSaveChoice choice;
  choice.extension = ext;
  if (ext == "jpg" || ext == "jpeg") {
    choice.filter_name = "JPEG Image";
    choice.filter_extensions = {"jpg", "jpeg"};
  } else if (ext == "png" || ext == "gif" || ext == "webp" || ext == "svg" || ext == "bmp") {
    static const std::map<std::string, std::string, std::less<>> names = {
        {"png", "PNG Image"}, {"gif", "GIF Image"}, {"webp", "WebP Image"}, {"svg", "SVG Image"}, {"bmp", "BMP Image"}};
    choice.filter_name = names.at(ext);
    choice.filter_extensions = {ext};
  } else {
    choice.filter_name = "Image";
    choice.filter_extensions = {ext};
  }
  choice.file_name = default_name.find('.') != std::string_view::npos
                         ? std::string(default_name)
                         : std::string(default_name) + "." + ext;
  return choice;
}

std::expected<void, std::string> download_image_to(const std::string& url, const std::string& path,
                                                   std::size_t max_bytes, std::chrono::milliseconds timeout) {
  static const tvl_http::Client client;
  tvl_http::Request request;
  request.url = url;
  request.timeout = timeout;
  request.max_body_size = max_bytes;
  auto response = client.send(request);
  if (!response) return std::unexpected("Failed to download image: " + response.error().text());
  // An error page is not the image: saving it would report success for a
  // failed download.
  if (!response->ok()) {
    return std::unexpected("Failed to download image: HTTP status " + std::to_string(response->status));
  }
  // Written beside the target and renamed, so a failed write never leaves a
  // half image under the chosen name.
  const std::string partial = path + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(response->body.data(), static_cast<std::streamsize>(response->body.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(partial, ec);
      return std::unexpected("Failed to write file: " + std::string(std::strerror(errno)));
    }
  }
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return std::unexpected("Failed to write file: " + ec.message());
  }
  return {};
}

void bind_app_commands(Dispatcher& d) {
  must(bind_command(d, "get_setup_status", CommandKind::Sync, [] { return tvl_models::SetupStatus{backend_ready().load()}; }));
  must(bind_command(d, "get_machine_id", CommandKind::Sync, [] { return machineid::get_machine_id(); }));
  must(bind_command(d, "get_path_info", CommandKind::Sync, [] {
    orvane_utils::log::info(kAppTarget, "[Command] get_path_info");
    return path_info();
  }));
  must(bind_command(d, "get_system_theme", CommandKind::Sync, [] { return system_theme(); }));
  must(bind_command(d, "get_current_version", CommandKind::Sync,
                    [](shell::App* app) { return app->identity().version; }, AppHandle{}));
  // A build without an update feed has nothing to check: its pages say so
  // instead of offering the check.
  must(bind_command(
      d, "get_distribution_info", CommandKind::Sync,
      [](shell::App* app) {
        const bool feed = !updater::default_config(app->identity().version).endpoints.empty();
        return tvl_models::DistributionInfo{"direct", feed, feed};
      },
      AppHandle{}));
  must(bind_command(
      d, "health_check", CommandKind::Sync,
      [](SettingsState) {
        orvane_utils::log::debug(kAppTarget, "[Command] health_check - State is available");
        return true;
      },
      kStoreSettings));
  must(bind_command(d, "get_file_size", CommandKind::Sync, [](std::string path) -> std::expected<std::uint64_t, std::string> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("Failed to stat file: " + std::string(std::strerror(errno)));
    return static_cast<std::uint64_t>(st.st_size);
  }, Arg<std::string>{"path"}));
  must(bind_command(d, "open_storage_location", CommandKind::Sync,
                    [](shell::App*, std::string id) { return open_storage_location(id); }, AppHandle{},
                    Arg<std::string>{"id"}));
  must(bind_command(
      d, "get_storage_overview", CommandKind::Async,
      [](shell::App* app, SettingsState db) {
        orvane_utils::log::info(kAppTarget, "[Command] get_storage_overview");
        auto config = db->get_config();
        const std::string account = config ? config->account_type : "local";
        return storage_overview(account, app->identity().version);
      },
      AppHandle{}, kStoreSettings));
  must(bind_command(d, "save_file_dialog", CommandKind::Sync,
                    [](shell::App* app, std::string name, std::string content, std::string filter,
                       std::vector<std::string> extensions) {
                      return save_file_dialog(*app, name, content, filter, extensions);
                    },
                    AppHandle{}, Arg<std::string>{"defaultName"}, Arg<std::string>{"content"},
                    Arg<std::string>{"filterName"}, Arg<std::vector<std::string>>{"extensions"}));
  must(bind_command(d, "pick_folder_dialog", CommandKind::Sync, [](shell::App* app) -> std::optional<std::string> {
    shell::FileDialogOptions options;
    options.directory = true;
    auto chosen = app->dialogs().open(options);
    if (!chosen || chosen->empty()) return std::nullopt;
    return chosen->front().string();
  }, AppHandle{}));
  must(bind_command(d, "reset_app", CommandKind::Sync, [](shell::App* app) -> std::expected<void, std::string> {
    orvane_utils::log::warn(kAppTarget, "[Command] reset_app - This will delete all data!");
    // The store goes at the next start, before it is opened again; this run
    // ends now so that nothing more is written into it.
    if (auto marked = app_reset::request_reset(); !marked) {
      return std::unexpected("Failed to remove database directory: " + marked.error());
    }
    orvane_utils::log::info(kAppTarget, "[reset_app] Database directory will be removed at restart: {}",
                            paths::get_db_path());
    app_reset::request_restart(*app);
    return {};
  }, AppHandle{}));
  must(bind_command(d, "restart_app", CommandKind::Sync, [](shell::App* app) {
    orvane_utils::log::info("tavrel_lib::commands::updater", "Restarting application...");
    app_reset::request_restart(*app);
  }, AppHandle{}));
  must(bind_command(
      d, "download_image", CommandKind::Async,
      [](shell::App* app, std::string url, std::string default_name) -> std::expected<bool, std::string> {
        const auto choice = image_save_choice(url, default_name);
        auto chosen = app->dialogs().save(save_options(choice.file_name, choice.filter_name, choice.filter_extensions));
        if (!chosen) return false;
        if (auto saved = download_image_to(url, chosen->string()); !saved) return std::unexpected(saved.error());
        orvane_utils::log::info(kAppTarget, "[download_image] Saved to {:?}", chosen->string());
        return true;
      },
      AppHandle{}, Arg<std::string>{"url"}, Arg<std::string>{"defaultName"}));
}

}  // namespace tavrel_lib::commands
